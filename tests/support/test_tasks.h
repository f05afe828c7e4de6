#pragma once

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

extern char** environ;

// Processes of a test's own whose state the kernel's accounts tell: a busy
// loop, which is always running or waiting to run, and a sleeper, which
// blocks reading a socket that nothing writes to. Each is a program of its
// own, started with posix_spawn: nothing runs between fork and exec in a
// process a sanitizer watches.
namespace sorafuda::testing {

class TestTask {
  public:
    enum class Kind { busy_loop, sleeper_on_socket };

    // In the process group `group`, or in one of its own that it leads.
    explicit TestTask(Kind kind, pid_t group = 0) {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
        }
        socket_ = ends[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, group);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        const char* busy[] = {"/bin/sh", "-c", "while :; do :; done", nullptr};
        const char* sleeper[] = {"/bin/cat", nullptr};
        char* const* argv = const_cast<char* const*>(kind == Kind::busy_loop ? busy : sleeper);
        const int error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        if (error != 0) {
            ::close(socket_);
            throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
        }
    }
    ~TestTask() {
        end();
        ::close(socket_);
    }
    TestTask(const TestTask&) = delete;
    TestTask& operator=(const TestTask&) = delete;

    pid_t pid() const { return pid_; }

    // Runs on `cpu` alone at `niceness`; the program has one thread.
    void pin(int cpu, int niceness) const {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (::sched_setaffinity(pid_, sizeof set, &set) != 0 ||
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), niceness) != 0) {
            throw std::runtime_error(std::string("pinning: ") + std::strerror(errno));
        }
    }

    // Killed and reaped now.
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int socket_ = -1;
};

// The last processor this process may run on: the one tests crowd.
inline int last_allowed_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            last = cpu;
        }
    }
    return last;
}

// Two busy loops at the normal priority on one processor: a task of nice 19
// pinned beside them gets well under one per cent of it, and waits on its run
// queue for the rest.
struct CrowdedCpu {
    explicit CrowdedCpu(int cpu) : cpu(cpu) {
        first.pin(cpu, 0);
        second.pin(cpu, 0);
    }
    int cpu;
    TestTask first{TestTask::Kind::busy_loop};
    TestTask second{TestTask::Kind::busy_loop};
};

}  // namespace sorafuda::testing
