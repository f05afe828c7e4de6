#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace sorafuda::testing {

// How long a test waits for a program it started to say it is ready. It bounds a hang only:
// the local service makes a throwaway CA first, which takes seconds under a sanitizer on a
// busy machine.
constexpr std::chrono::seconds READY_TIMEOUT{60};

// A program run with its standard output (and optionally standard error) on pipes; killed
// and reaped on destruction if it is still running.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::string>& env_overrides, bool capture_stderr) {
        int out[2];
        int err[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || (capture_stderr && ::pipe2(err, O_CLOEXEC) != 0)) {
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (capture_stderr) {
            posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        }
        // The child starts with the stop signals neither blocked nor ignored, whatever the
        // test runner left behind.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t stop_signals;
        sigemptyset(&none);
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGINT);
        sigaddset(&stop_signals, SIGTERM);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &stop_signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // An override NAME=VALUE sets a variable; a bare NAME removes it. Of
        // two overrides of one name, the later wins.
        const auto name_of = [](const std::string& entry) {
            const auto equals = entry.find('=');
            return equals == std::string::npos ? entry + "=" : entry.substr(0, equals + 1);
        };
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string current(*entry);
            bool overridden = false;
            for (const std::string& override_entry : env_overrides) {
                overridden = overridden || current.rfind(name_of(override_entry), 0) == 0;
            }
            if (!overridden) {
                env.push_back(current);
            }
        }
        for (auto entry = env_overrides.begin(); entry != env_overrides.end(); ++entry) {
            const bool overridden_later = std::any_of(
                entry + 1, env_overrides.end(),
                [&](const std::string& later) { return name_of(later) == name_of(*entry); });
            if (entry->find('=') != std::string::npos && !overridden_later) {
                env.push_back(*entry);
            }
        }

        std::vector<char*> argv_pointers;
        for (const std::string& arg : argv) {
            argv_pointers.push_back(const_cast<char*>(arg.c_str()));
        }
        argv_pointers.push_back(nullptr);
        std::vector<char*> env_pointers;
        for (std::string& entry : env) {
            env_pointers.push_back(entry.data());
        }
        env_pointers.push_back(nullptr);

        const int error = ::posix_spawn(&pid_, argv.front().c_str(), &actions, &attributes,
                                        argv_pointers.data(), env_pointers.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        if (capture_stderr) {
            ::close(err[1]);
        }
        out_ = out[0];
        err_ = err[0];
        if (error != 0) {
            close_pipes();
            throw std::runtime_error("posix_spawn " + argv.front() + ": " + std::strerror(error));
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess() {
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        close_pipes();
    }

    pid_t pid() const { return pid_; }

    void send_signal(int signal) {
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, signal);
        }
    }

    // The next line of standard output without its newline, or nothing by the deadline or EOF.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto newline = out_buffer_.find('\n'); newline != std::string::npos) {
                std::string line = out_buffer_.substr(0, newline);
                out_buffer_.erase(0, newline + 1);
                return line;
            }
            if (!read_some(out_, out_buffer_, deadline)) {
                return std::nullopt;
            }
        }
    }

    // Everything the pipe gives until EOF or the deadline.
    std::string read_stdout(std::chrono::milliseconds timeout) {
        return drain(out_, out_buffer_, timeout);
    }
    std::string read_stderr(std::chrono::milliseconds timeout) {
        return drain(err_, err_buffer_, timeout);
    }

    // Everything standard error gives until all that hold it have closed it,
    // the child and whatever it started; nothing when one still holds it at
    // the deadline.
    std::optional<std::string> read_stderr_to_end(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{err_, POLLIN, 0};
            if (err_ < 0 || left.count() <= 0 ||
                ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t n = ::read(err_, chunk, sizeof chunk);
            if (n <= 0) {
                return std::exchange(err_buffer_, std::string());
            }
            err_buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit code, or 128 + signal number if a signal ended it; nothing by the deadline.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exit_status_) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return exit_status_;
    }

  private:
    static bool read_some(int fd, std::string& buffer,
                          std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (fd < 0 || left.count() <= 0) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    static std::string drain(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_some(fd, buffer, deadline)) {
        }
        return std::exchange(buffer, std::string());
    }

    void close_pipes() {
        for (int* fd : {&out_, &err_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_buffer_;
    std::string err_buffer_;
    std::optional<int> exit_status_;
};

}  // namespace sorafuda::testing
