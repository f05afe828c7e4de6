#include "src/service/proxy_lookup_process.h"

#include "src/core/limits.h"
#include "src/core/private_files.h"
#include "src/proxy_lookup/lookup_protocol.h"
#include "src/service/lookup_activity.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace sorafuda {

namespace {

#ifndef SORAFUDA_PROXY_LOOKUP_FILE
#error "the build must define SORAFUDA_PROXY_LOOKUP_FILE"
#endif

using Clock = std::chrono::steady_clock;
using proxy_lookup::RECORD_END;

// What the thread that started the program knows of it, shared with the
// asking side.
struct Child {
    std::mutex mutex;
    pid_t pid = -1;
    // Why it could not be started, with its path; empty when it was.
    std::string cannot_run;
    // Waited for: its number may be another process's by now.
    bool reaped = false;
};

// Starts the program on the socket's other end, in a process group of its
// own, and waits for it to end. Then it ends the rest of the group, what
// libproxy started under it, and reaps it, at once: not at the next question.
// The program takes this thread's priority, and nothing else of the process:
// no descriptor but its socket, no blocked or ignored signal.
void keep_program(const std::shared_ptr<Child>& child, int program_end, bool say_if_cannot_run) {
    const std::string path = beside_core_library(SORAFUDA_PROXY_LOOKUP_FILE);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, program_end, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, program_end, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // libcurl's users ignore SIGPIPE; the programs libproxy runs must not.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    {
        const std::lock_guard lock(child->mutex);
        if (error != 0) {
            child->cannot_run =
                "the desktop's proxy lookup " + path + " cannot be run: " + std::strerror(error);
            child->reaped = true;
        } else {
            child->pid = pid;
        }
    }
    // Only now: the asking side takes the socket's end for the program's end.
    ::close(program_end);
    if (error != 0) {
        static std::atomic_flag said = ATOMIC_FLAG_INIT;
        if (say_if_cannot_run && !said.test_and_set()) {
            std::fprintf(stderr, "%s: %s; every draw fails until it can\n",
                         program_invocation_short_name, child->cannot_run.c_str());
        }
        return;
    }
    siginfo_t ended;
    while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    const std::lock_guard lock(child->mutex);
    // The program, not yet reaped, keeps the group's number from being reused.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child->reaped = true;
}

// The one sorafuda-proxy-lookup of the process, spoken to over a socket that
// is its standard input and output.
class LookupProgram {
  public:
    LookupProgram() = default;
    LookupProgram(const LookupProgram&) = delete;
    LookupProgram& operator=(const LookupProgram&) = delete;
    // The program holds nothing worth a goodbye, and may be busy with a PAC
    // server that never answers.
    ~LookupProgram() { stop(); }

    void warm_up(const std::string& url) {
        if (!running()) {
            start(true);
            ask_without_waiting(url);
        }
    }

    // Waits on the program's socket and on the draw's close, and reads what
    // the kernel says of the program's tasks at every check, only while the
    // question is outstanding.
    LookupAnswer ask(const std::string& question, const LookupLimits& limits,
                     const DrawDeadline& deadline) {
        if (deadline.closed()) {
            return {LookupAnswer::Outcome::closed, {}};  // nothing asked, nothing to end
        }
        const Clock::time_point whole_end = DrawDeadline::stage_end(limits.whole);
        if (!running()) {
            start(false);
        }
        if (!ask_without_waiting(question)) {
            return finish(LookupAnswer::Outcome::ended);
        }
        // The first look is taken only once the question has waited a check:
        // most are answered within a millisecond, and a walk over /proc would
        // cost a draw more than that.
        Clock::time_point last_at_work = Clock::now();
        std::optional<GroupSnapshot> last_look;
        Clock::time_point next_look = last_at_work + limits::PROXY_LOOKUP_CHECK;
        for (;;) {
            if (auto answer = next_answer()) {
                if (--unanswered_ == 0) {
                    return {LookupAnswer::Outcome::answered, std::move(*answer)};
                }
                continue;  // the warm-up's, or one whose asker gave up
            }
            if (deadline.closed()) {
                return finish(LookupAnswer::Outcome::closed);
            }
            pollfd ready[] = {{socket_, POLLIN, 0}, {deadline.close_event(), POLLIN, 0}};
            const int polled = ::poll(
                ready, 2, poll_timeout(std::min(next_look, whole_end), limits::PROXY_LOOKUP_CHECK));
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            if (polled > 0 && ready[0].revents != 0) {
                if (!receive()) {
                    return finish(LookupAnswer::Outcome::ended);
                }
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (now >= next_look) {
                std::optional<GroupSnapshot> look = look_at_program();
                // Nothing to tell by while it is being started, or cannot be
                // read: that is not taken for stuck.
                if (!look || !last_look || at_work_between(*last_look, *look)) {
                    last_at_work = now;
                }
                last_look = std::move(look);
                next_look = now + limits::PROXY_LOOKUP_CHECK;
                if (now - last_at_work >= limits.idle) {
                    return finish(LookupAnswer::Outcome::idle_too_long);
                }
            }
            if (now >= whole_end) {
                return finish(LookupAnswer::Outcome::working_too_long);
            }
        }
    }

  private:
    // Whether the program is there to be asked: it may have ended between two
    // draws, killed or crashed.
    bool running() {
        if (!child_) {
            return false;
        }
        const std::lock_guard lock(child_->mutex);
        return !child_->reaped;
    }

    void start(bool say_if_cannot_run) {
        stop();
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return;
        }
        socket_ = ends[0];
        child_ = std::make_shared<Child>();
        keeper_ = std::thread(keep_program, child_, ends[1], say_if_cannot_run);
    }

    bool ask_without_waiting(const std::string& question) {
        if (socket_ < 0 || !proxy_lookup::send_record(socket_, question)) {
            return false;
        }
        ++unanswered_;
        return true;
    }

    // One whole answer from what has come, if there is one.
    std::optional<std::string> next_answer() {
        const auto end = received_.find(RECORD_END);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        std::string answer = received_.substr(0, end);
        received_.erase(0, end + 1);
        return answer;
    }

    // False when the program has gone, or says more than any answer holds.
    bool receive() {
        char buffer[512];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            return true;
        }
        if (got <= 0) {
            return false;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
        return received_.size() < proxy_lookup::MAX_RECORD_BYTES ||
               received_.find(RECORD_END) != std::string::npos;
    }

    std::optional<GroupSnapshot> look_at_program() {
        pid_t pid = -1;
        {
            const std::lock_guard lock(child_->mutex);
            pid = child_->reaped ? -1 : child_->pid;
        }
        if (pid <= 0) {
            // Still being started, or gone: the socket will say which.
            return std::nullopt;
        }
        return snapshot_of_group(pid);
    }

    // Ends the program for `outcome`, unless it could not be started at all.
    LookupAnswer finish(LookupAnswer::Outcome outcome) {
        std::string cannot_run;
        if (child_) {
            const std::lock_guard lock(child_->mutex);
            cannot_run = child_->cannot_run;
        }
        stop();
        if (!cannot_run.empty()) {
            return {LookupAnswer::Outcome::cannot_run, std::move(cannot_run)};
        }
        return {outcome, {}};
    }

    void stop() {
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
        if (child_) {
            const std::lock_guard lock(child_->mutex);
            if (child_->pid > 0 && !child_->reaped) {
                ::kill(-child_->pid, SIGKILL);
            }
        }
        if (keeper_.joinable()) {
            keeper_.join();
        }
        child_.reset();
        received_.clear();
        unanswered_ = 0;
    }

    std::shared_ptr<Child> child_;
    std::thread keeper_;
    int socket_ = -1;
    std::string received_;
    // Questions sent and not yet answered, the warm-up's among them.
    int unanswered_ = 0;
};

std::mutex program_mutex;

LookupProgram& program() {
    static LookupProgram the_program;
    return the_program;
}

}  // namespace

std::string in_seconds(std::chrono::milliseconds limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
           " seconds";
}

LookupAnswer look_up_route(const std::string& url, const LookupLimits& limits,
                           const DrawDeadline& deadline) {
    const std::lock_guard lock(program_mutex);
    return program().ask(url, limits, deadline);
}

LookupAnswer check_proxy_ticket(const std::string& proxy_host, const LookupLimits& limits,
                                const DrawDeadline& deadline) {
    const std::lock_guard lock(program_mutex);
    return program().ask(std::string(proxy_lookup::TICKET_QUESTION) + proxy_host, limits, deadline);
}

void start_proxy_lookup(const std::string& warm_up_url) {
    // A question in flight means the program is up, or being started by the
    // asker: nothing to wait for here.
    const std::unique_lock lock(program_mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        program().warm_up(warm_up_url);
    }
}

}  // namespace sorafuda
