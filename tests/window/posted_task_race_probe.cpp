#include "src/window/ui_thread_tasks.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>

// A race of this project's own code across a task handed to the UI thread, as
// the window hands over a draw's outcome: built only under ThreadSanitizer,
// whose test passes only when it reports the race with the suite's
// suppressions (tests/window/CMakeLists.txt). Each race is real: nothing
// orders the two accesses, in whichever order they come.
//
//   posted_task_race_probe CASE
namespace sorafuda::testing {
namespace {

// The memory the two sides race on; plain, as a member of the window's is.
int shared = 0;

// The worker, as a draw's: it posts its outcome, then goes on to touch what
// the task reads.
void write_after_posting(UiThreadTasks& tasks) {
    std::thread worker([&tasks] {
        tasks.post([] {
            std::printf("the task read %d\n", shared);
            QCoreApplication::quit();
        });
        shared = 1;
    });
    QCoreApplication::exec();
    worker.join();
}

// The task writes what the worker reads once it has posted.
void read_after_posting(UiThreadTasks& tasks) {
    std::thread worker([&tasks] {
        tasks.post([] {
            shared = 1;
            QCoreApplication::quit();
        });
        std::printf("the worker read %d\n", shared);
    });
    QCoreApplication::exec();
    worker.join();
}

// A thread started by a posted task, as a draw started once the client is
// prepared, against the UI thread.
void thread_started_by_a_task(UiThreadTasks& tasks) {
    std::thread second;
    std::thread worker([&tasks, &second] {
        tasks.post([&second] {
            second = std::thread([] { shared = 1; });
            QCoreApplication::quit();
        });
    });
    QCoreApplication::exec();
    std::printf("the UI thread read %d\n", shared);
    worker.join();
    second.join();
}

const std::map<std::string, std::function<void(UiThreadTasks&)>> CASES = {
    {"write-after-posting", write_after_posting},
    {"read-after-posting", read_after_posting},
    {"thread-started-by-a-task", thread_started_by_a_task},
};

}  // namespace
}  // namespace sorafuda::testing

int main(int argc, char** argv) {
    using sorafuda::testing::CASES;
    const auto found = argc == 2 ? CASES.find(argv[1]) : CASES.end();
    if (found == CASES.end()) {
        std::fprintf(stderr, "usage: posted_task_race_probe CASE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    sorafuda::UiThreadTasks tasks;
    found->second(tasks);
    return 0;
}
