#include "src/window/background_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace sorafuda {

namespace {

// Added to the UI thread's nice value: enough that the UI thread is served first
// whenever both are ready to run, not so much that the work starves on a busy
// machine while a press waits for it.
constexpr int WORKER_NICENESS = 10;

}  // namespace

void fall_behind_the_ui_thread() {
    // A nice value is a thread's own on Linux, and a new thread starts with its
    // creator's: counted from there, the worker stays behind the UI thread even
    // when the whole program was started with nice.
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int inherited = getpriority(PRIO_PROCESS, self);
    if (errno == 0) {
        setpriority(PRIO_PROCESS, self, inherited + WORKER_NICENESS);
    }
}

}  // namespace sorafuda
