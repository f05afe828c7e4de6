#pragma once

#include "server/fortune_service/fortune_server.h"
#include "server/fortune_service/otp_store.h"
#include "server/throwaway_ca/temporary_directory.h"
#include "server/throwaway_ca/throwaway_ca.h"
#include "tests/server/support/manual_clock.h"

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

namespace sorafuda::testing {

// How long a test's client waits for its TCP connection on loopback, which the kernel makes
// at once while the service listens: it bounds a hang only. Under a second, because
// cpp-httplib 0.41 (Debian unstable) resolves even a numeric address through glibc's
// getaddrinfo_a when the bound has whole seconds, and ThreadSanitizer never sees the
// threads glibc starts for it: it crashes in their first malloc.
constexpr std::chrono::microseconds CONNECT_TIMEOUT{999'999};

// One certificate for the whole test program: making it is the slow part of a service.
inline const server::CertificateFiles& shared_certificates() {
    static const server::TemporaryDirectory dir{"sorafuda-test"};
    static const server::CertificateFiles files =
        server::make_throwaway_certificates(dir.path(), {"127.0.0.1"});
    return files;
}

// The fortune service on a free loopback port, with a hand-driven clock behind its OTP store
// and its log kept for the tests to read.
class TestService {
  public:
    explicit TestService(std::chrono::milliseconds reply_delay = {})
        : store_(clock_.as_clock(), server::OtpStore::Limits{}),
          server_(options(reply_delay), store_,
                  {.log =
                       [this](std::string_view line) {
                           const std::lock_guard lock(log_mutex_);
                           log_.emplace_back(line);
                       },
                   .stop_signals = {}}),
          thread_([this] { server_.run(); }) {}

    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    ~TestService() {
        server_.stop();
        thread_.join();
    }

    // A client that trusts only `ca` and verifies the server certificate against it.
    std::unique_ptr<httplib::SSLClient> client(
        const std::filesystem::path& ca = shared_certificates().ca_cert) const {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port());
        client->set_ca_cert_path(ca.string());
        client->enable_server_certificate_verification(true);
        client->set_connection_timeout(CONNECT_TIMEOUT);
        client->set_read_timeout(std::chrono::seconds(5));
        return client;
    }

    int port() const { return server_.port(); }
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
    static server::ServerOptions options(std::chrono::milliseconds reply_delay) {
        server::ServerOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.cert = shared_certificates().server_cert;
        options.key = shared_certificates().server_key;
        options.reply_delay = reply_delay;
        options.threads = 2;
        return options;
    }

    ManualClock clock_;
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_;
    server::OtpStore store_;
    server::FortuneServer server_;
    std::thread thread_;
};

}  // namespace sorafuda::testing
