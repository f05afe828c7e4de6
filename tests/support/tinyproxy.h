#pragma once

#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/listening_child.h"
#include "tests/support/loopback_ports.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef SORAFUDA_TINYPROXY
#error "the build must define SORAFUDA_TINYPROXY, the path of Debian's tinyproxy"
#endif

// Debian's tinyproxy, a real HTTP proxy, on a loopback port of its own, with a
// log of every tunnel it is asked for.
namespace sorafuda::testing {

struct TinyproxyOptions {
    // Demanded of every client when not empty.
    std::string user;
    std::string password;
    // Tunnels only to port 443, so that a CONNECT to a test server is answered
    // with an error.
    bool refuse_tunnels = false;
};

class Tinyproxy {
  public:
    explicit Tinyproxy(const TinyproxyOptions& options = {}) : port_(free_loopback_port()) {
        const auto config = dir_.path() / "tinyproxy.conf";
        log_ = dir_.path() / "tinyproxy.log";
        std::ofstream out(config);
        out << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
            << "LogFile \"" << log_.string() << "\"\nLogLevel Connect\n";
        if (!options.user.empty()) {
            out << "BasicAuth " << options.user << ' ' << options.password << '\n';
        }
        if (options.refuse_tunnels) {
            out << "ConnectPort 443\n";
        }
        out.close();
        process_.emplace(std::vector<std::string>{SORAFUDA_TINYPROXY, "-d", "-c", config.string()},
                         std::vector<std::string>{}, true);
        wait_until_listening();
    }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The HOST:PORT of each CONNECT the proxy was sent, in order. A CONNECT is
    // logged as it is read, before the proxy answers it.
    std::vector<std::string> tunnels() const {
        std::vector<std::string> seen;
        std::ifstream in(log_);
        const std::string marker = "): CONNECT ";
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(marker);
            if (at != std::string::npos) {
                const auto start = at + marker.size();
                seen.push_back(line.substr(start, line.find(' ', start) - start));
            }
        }
        return seen;
    }

  private:
    // A port the kernel has just handed out and let go again, for tinyproxy,
    // which takes only a number, to bind.
    static int free_loopback_port() {
        const HeldPort held(HeldPort::Answer::refuse);
        return held.port();
    }

    void wait_until_listening() { testing::wait_until_listening(*process_, port_, "tinyproxy"); }

    server::TemporaryDirectory dir_{"sorafuda-tinyproxy"};
    int port_;
    std::filesystem::path log_;
    std::optional<ChildProcess> process_;
};

}  // namespace sorafuda::testing
