// sorafuda-try-local: starts the local fortune service on a free port, opens the
// window on it and stops the service once the window has closed, so that a
// launcher's action leads to a drawn fortune with nothing set by hand.
//
// Both children are asked to receive SIGTERM when this process ends, however it
// ends: a launcher killed outright leaves neither the service nor a window that
// could only fail behind it.

#include "server/ready_line/ready_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto PROGRAM = "sorafuda-try-local";
constexpr auto SERVICE = "sorafuda-fortune-server";
constexpr auto WINDOW = "sorafuda";
// The service makes a throwaway CA and a certificate before it listens, which
// takes a few seconds on a slow or busy machine.
constexpr auto READY_TIMEOUT = 30s;
// Time for a child asked to stop to do so (the service removes its TLS
// directory) before it is killed.
constexpr auto STOP_GRACE = 5s;
constexpr int EXIT_FAILURE_TO_START = 1;
constexpr int EXIT_USAGE = 2;

const int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, what.c_str());
    std::exit(EXIT_FAILURE_TO_START);
}

std::filesystem::path own_directory() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        fail("cannot find where it is installed: " + error.message());
    }
    return self.parent_path();
}

// Forks and runs `program`, with standard output on `out_fd` unless it is -1.
pid_t start(const std::filesystem::path& program, const std::vector<std::string>& args,
            int out_fd) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid > 0) {
        return pid;
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the request above took effect.
    if (::getppid() != parent) {
        ::_exit(127);
    }
    if (out_fd >= 0) {
        ::dup2(out_fd, STDOUT_FILENO);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::fprintf(stderr, "%s: cannot run %s: %s\n", PROGRAM, program.c_str(), std::strerror(errno));
    ::_exit(127);
}

// The wait status of `pid` once it has ended, or nothing if it has not.
std::optional<int> reap(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        return status;
    }
    return std::nullopt;
}

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Asks `pid` to stop, gives it STOP_GRACE, then kills it; returns its wait status.
int stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + STOP_GRACE;
    while (Clock::now() < deadline) {
        if (const auto status = reap(pid)) {
            return *status;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class Launcher {
  public:
    Launcher() {
        // Dispositions a desktop or a shell may have left ignored would make the
        // signals vanish before signalfd sees them.
        sigset_t watched;
        sigemptyset(&watched);
        for (const int signal : STOP_SIGNALS) {
            std::signal(signal, SIG_DFL);
            sigaddset(&watched, signal);
        }
        std::signal(SIGCHLD, SIG_DFL);
        sigaddset(&watched, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &watched, nullptr);
        signals_ = ::signalfd(-1, &watched, SFD_CLOEXEC);
        if (signals_ < 0) {
            fail(std::string("signalfd: ") + std::strerror(errno));
        }
    }

    int run() {
        const auto directory = own_directory();
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            fail(std::string("pipe2: ") + std::strerror(errno));
        }
        service_ = start(directory / SERVICE, {"--port", "0"}, ready[1]);
        ::close(ready[1]);
        service_out_ = ready[0];

        const auto service = wait_until_ready();
        const std::string address = service.address();
        std::fprintf(stderr, "%s: local fortune service at %s\n", PROGRAM, address.c_str());
        ::setenv("SORAFUDA_API_BASE", address.c_str(), 1);
        ::setenv("SORAFUDA_CA_BUNDLE", service.ca.c_str(), 1);
        window_ = start(directory / WINDOW, {}, -1);

        const int window_status = wait_for_window();
        if (service_ > 0) {
            stop(service_);
        }
        return stopped_by_ ? 128 + stopped_by_ : exit_code_of(window_status);
    }

  private:
    // The service prints its ready line once it accepts connections.
    sorafuda::server::ReadyLine wait_until_ready() {
        const auto deadline = Clock::now() + READY_TIMEOUT;
        std::string line;
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                give_up("the local fortune service did not become ready");
            }
            if (wait_for_event(static_cast<int>(left.count())) == Event::Output &&
                !read_service_output(&line)) {
                give_up("the local fortune service ended before it was ready");
            }
            if (stopped_by_) {
                stop(service_);
                std::exit(128 + stopped_by_);
            }
            if (service_ <= 0) {
                give_up("the local fortune service ended before it was ready");
            }
        }
        line.resize(line.find('\n'));
        auto ready = sorafuda::server::parse_ready_line(line);
        if (!ready) {
            give_up("the local fortune service said \"" + line + "\", not where it listens");
        }
        return *std::move(ready);
    }

    // Runs until the window has ended, closing it if this process is asked to
    // stop, and killing it if it has not closed STOP_GRACE later.
    int wait_for_window() {
        std::optional<Clock::time_point> kill_at;
        for (;;) {
            int timeout = -1;
            if (kill_at) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*kill_at - Clock::now());
                timeout = static_cast<int>(std::max<long long>(0, left.count()));
            }
            const Event event = wait_for_event(timeout);
            if (event == Event::Output && !read_service_output(nullptr)) {
                ::close(service_out_);
                service_out_ = -1;
            }
            if (window_status_) {
                return *window_status_;
            }
            if (stopped_by_ && !asked_window_to_close_) {
                ::kill(window_, SIGTERM);
                asked_window_to_close_ = true;
                kill_at = Clock::now() + STOP_GRACE;
            } else if (kill_at && Clock::now() >= *kill_at) {
                ::kill(window_, SIGKILL);
                kill_at.reset();
            }
        }
    }

    [[noreturn]] void give_up(const std::string& why) {
        if (service_ > 0) {
            stop(service_);
        }
        fail(why);
    }

    enum class Event { Output, Signal, Timeout };

    Event wait_for_event(int timeout_ms) {
        pollfd fds[] = {{signals_, POLLIN, 0}, {service_out_, POLLIN, 0}};
        const int ready = ::poll(fds, service_out_ >= 0 ? 2 : 1, timeout_ms);
        if (ready <= 0) {
            return Event::Timeout;
        }
        if (fds[0].revents & POLLIN) {
            take_signal();
            return Event::Signal;
        }
        return Event::Output;
    }

    void take_signal() {
        signalfd_siginfo info;
        if (::read(signals_, &info, sizeof info) != sizeof info) {
            return;
        }
        if (info.ssi_signo != SIGCHLD) {
            stopped_by_ = static_cast<int>(info.ssi_signo);
            return;
        }
        // One SIGCHLD may stand for both children.
        if (service_ > 0 && reap(service_)) {
            service_ = -1;
        }
        if (window_ > 0 && !window_status_) {
            window_status_ = reap(window_);
        }
    }

    // Appends what the service wrote to `line` (when given); false at its end.
    bool read_service_output(std::string* line) {
        char chunk[512];
        const ssize_t n = ::read(service_out_, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        if (line) {
            line->append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    int signals_ = -1;
    int service_out_ = -1;
    pid_t service_ = -1;
    pid_t window_ = -1;
    std::optional<int> window_status_;
    int stopped_by_ = 0;
    bool asked_window_to_close_ = false;
};

}  // namespace

int main(int argc, char**) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s (it takes no arguments)\n", PROGRAM);
        return EXIT_USAGE;
    }
    return Launcher().run();
}
