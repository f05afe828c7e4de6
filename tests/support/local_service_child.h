#pragma once

#include "server/ready_line/ready_line.h"
#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/proc_stat.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorafuda::testing {

// The real local service, the program sorafuda-fortune-server, run as a child on a free
// loopback port with `args`, with $TMPDIR a directory of its own, once its ready line has said
// where it listens: the one way tests and benchmarks start it. `launcher` goes before the
// program, such as prlimit and its arguments.
class LocalServiceChild {
  public:
    LocalServiceChild(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& launcher = {})
        : tmp_("sorafuda-test"),
          process_(command(program, args, launcher), {"TMPDIR=" + tmp_.path().string()},
                   /*capture_stderr=*/false) {
        const std::optional<std::string> line = process_.read_line(READY_TIMEOUT);
        const auto ready = line ? server::parse_ready_line(*line) : std::nullopt;
        if (!ready || ready->host != "127.0.0.1") {
            throw std::runtime_error("the service did not say where it listens: " +
                                     line.value_or("(nothing)"));
        }
        address_ = ready->address();
        port_ = ready->port;
        ca_ = ready->ca;
    }

    // "https://127.0.0.1:PORT"
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    const std::filesystem::path& ca() const { return ca_; }
    const std::filesystem::path& tmp() const { return tmp_.path(); }
    ChildProcess& process() { return process_; }

    // Its user and system CPU time so far.
    std::chrono::duration<double> cpu_time() const {
        const auto stat = read_proc_stat(process_.pid());
        if (!stat) {
            throw std::runtime_error("cannot read the service's CPU time");
        }
        return stat->cpu_time();
    }

    // Its resident memory now, in bytes; -1 when it cannot be read.
    long long resident_bytes() const {
        const auto kib = status_kib(process_.pid(), "VmRSS");
        return kib ? *kib * 1024LL : -1;
    }

  private:
    static std::vector<std::string> command(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::vector<std::string>& launcher) {
        std::vector<std::string> argv = launcher;
        argv.push_back(program);
        argv.insert(argv.end(), {"--port", "0"});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    server::TemporaryDirectory tmp_;
    ChildProcess process_;
    std::string address_;
    int port_ = 0;
    std::filesystem::path ca_;
};

}  // namespace sorafuda::testing
