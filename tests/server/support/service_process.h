#pragma once

#include "server/ready_line/ready_line.h"
#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorafuda::testing {

// The service program run as a child on a free loopback port with `args`, with $TMPDIR a
// directory of its own, once it has printed where it listens. `launcher` goes before the
// program, such as prlimit and its arguments.
class ServiceProcess {
  public:
    ServiceProcess(const std::string& program, const std::vector<std::string>& args,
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
        port_ = ready->port;
        ca_ = ready->ca;
    }

    int port() const { return port_; }
    const std::filesystem::path& ca() const { return ca_; }
    const std::filesystem::path& tmp() const { return tmp_.path(); }
    ChildProcess& process() { return process_; }

    // Its user and system CPU time so far.
    std::chrono::duration<double> cpu_time() const {
        std::ifstream stat("/proc/" + std::to_string(process_.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields 14 and 15, counted after the command name, which may hold spaces.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) {
                ticks += std::stoll(field);
            }
        }
        return std::chrono::duration<double>(static_cast<double>(ticks) /
                                             static_cast<double>(::sysconf(_SC_CLK_TCK)));
    }

    // Its resident memory now, in bytes.
    long long resident_bytes() const {
        std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stoll(line.substr(6)) * 1024;
            }
        }
        return -1;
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
    int port_ = 0;
    std::filesystem::path ca_;
};

}  // namespace sorafuda::testing
