#include "src/service/proxy_lookup_process.h"

#include "src/core/private_files.h"
#include "src/proxy_lookup/lookup_protocol.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

extern char** environ;

namespace sorafuda {

namespace {

#ifndef SORAFUDA_PROXY_LOOKUP_FILE
#error "the build must define SORAFUDA_PROXY_LOOKUP_FILE"
#endif

using Clock = std::chrono::steady_clock;
using proxy_lookup::RECORD_END;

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

    bool start(const std::string& warm_up_url = {}) {
        if (running()) {
            return true;
        }
        stop();
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        // Nothing else of the program's: its sockets, its display connection.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The asking thread may block signals that the program must not.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        const std::string path = beside_core_library(SORAFUDA_PROXY_LOOKUP_FILE);
        char* argv[] = {const_cast<char*>(path.c_str()),
                        warm_up_url.empty() ? nullptr : const_cast<char*>(warm_up_url.c_str()),
                        nullptr};
        const int error = ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        if (error != 0) {
            ::close(ends[0]);
            pid_ = -1;
            return false;
        }
        socket_ = ends[0];
        return true;
    }

    LookupAnswer ask(const std::string& url, std::chrono::milliseconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        if (!start()) {
            return {LookupAnswer::Outcome::no_program, {}};
        }
        if (!proxy_lookup::send_record(socket_, url)) {
            stop();
            return {LookupAnswer::Outcome::ended, {}};
        }
        std::string answer;
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd ready{socket_, POLLIN, 0};
            const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            if (polled == 0) {
                stop();
                return {LookupAnswer::Outcome::too_slow, {}};
            }
            char buffer[512];
            const ssize_t got = polled > 0 ? ::recv(socket_, buffer, sizeof buffer, 0) : -1;
            if (got < 0 && errno == EINTR) {
                continue;
            }
            answer.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            const auto end = answer.find(RECORD_END);
            if (end != std::string::npos) {
                // One question at a time: nothing can follow the answer.
                answer.resize(end);
                return {LookupAnswer::Outcome::answered, std::move(answer)};
            }
            if (got <= 0 || answer.size() >= proxy_lookup::MAX_RECORD_BYTES) {
                stop();
                return {LookupAnswer::Outcome::ended, {}};
            }
        }
    }

  private:
    // Whether the program is there to be asked: it may have ended between two
    // draws, killed or crashed.
    bool running() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) {
            pid_ = -1;  // reaped, so its number may already be another's
        }
        return pid_ > 0;
    }

    void stop() {
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    int socket_ = -1;
};

std::mutex program_mutex;

LookupProgram& program() {
    static LookupProgram the_program;
    return the_program;
}

}  // namespace

LookupAnswer look_up_route(const std::string& url, std::chrono::milliseconds limit) {
    const std::lock_guard lock(program_mutex);
    return program().ask(url, limit);
}

void start_proxy_lookup(const std::string& warm_up_url) {
    const std::lock_guard lock(program_mutex);
    program().start(warm_up_url);
}

}  // namespace sorafuda
