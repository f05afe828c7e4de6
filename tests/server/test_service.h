#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "manual_clock.h"
#include "otp_store.h"
#include "routes.h"
#include "temporary_directory.h"
#include "throwaway_ca.h"

namespace sorafuda::testing {

// One certificate for the whole test program: making it is the slow part of a service.
inline const tls::CertificateFiles& shared_certificates() {
    static const server::TemporaryDirectory dir{"sorafuda-test"};
    static const tls::CertificateFiles files =
        tls::make_throwaway_certificates(dir.path(), {"127.0.0.1"});
    return files;
}

// The fortune routes on a real TLS server on a free loopback port, with a hand-driven clock
// behind its OTP store and its log kept for the tests to read.
class TestService {
  public:
    explicit TestService(server::RouteOptions options = {},
                         const tls::CertificateFiles& files = shared_certificates())
        : server_(files.server_cert.c_str(), files.server_key.c_str()),
          store_(clock_.as_clock(), server::OtpStore::Limits{}) {
        if (!server_.is_valid()) {
            throw std::runtime_error("test server cannot load its certificate");
        }
        options.log = [this](std::string_view line) {
            const std::lock_guard lock(log_mutex_);
            log_.emplace_back(line);
        };
        server::mount_routes(server_, store_, std::move(options));
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("test server cannot bind");
        }
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            listen_returned_ = true;
        });
    }

    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    ~TestService() {
        // stop() is ignored until the listen loop has started.
        while (!server_.is_running() && !listen_returned_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server_.stop();
        thread_.join();
    }

    // A client that trusts only `ca` and verifies the server certificate against it.
    std::unique_ptr<httplib::SSLClient> client(
        const std::filesystem::path& ca = shared_certificates().ca_cert) const {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
        client->set_ca_cert_path(ca.string());
        client->enable_server_certificate_verification(true);
        client->set_connection_timeout(std::chrono::seconds(5));
        client->set_read_timeout(std::chrono::seconds(5));
        return client;
    }

    int port() const { return port_; }
    ManualClock& clock() { return clock_; }

    // The log once it holds at least `count` lines; the logger runs just after a reply is
    // sent, so a client can see the reply first.
    std::vector<std::string> log_lines(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                const std::lock_guard lock(log_mutex_);
                if (log_.size() >= count || std::chrono::steady_clock::now() > deadline) {
                    return log_;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    httplib::SSLServer server_;
    ManualClock clock_;
    server::OtpStore store_;
    int port_ = 0;
    std::atomic<bool> listen_returned_{false};
    std::thread thread_;
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_;
};

}  // namespace sorafuda::testing
