#pragma once

#include "server/fortune_service/fortune_server.h"
#include "server/fortune_service/otp_store.h"
#include "server/throwaway_ca/temporary_directory.h"
#include "server/throwaway_ca/throwaway_ca.h"
#include "tests/server/support/manual_clock.h"
#include "tests/server/support/verified_client.h"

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

// The local service's library, a FortuneServer, run in the test's own process on a thread of
// its own and a free loopback port, with a hand-driven clock behind its OTP store and its log
// kept for the tests to read. The program itself, run as a child, is LocalServiceChild
// (tests/support/local_service_child.h).
class InProcessService {
  public:
    explicit InProcessService(std::chrono::milliseconds reply_delay = {})
        : store_(clock_.as_clock(), server::OtpStore::Limits{}),
          server_(options(reply_delay), store_,
                  {.log =
                       [this](std::string_view line) {
                           const std::lock_guard lock(log_mutex_);
                           log_.emplace_back(line);
                       },
                   .stop_signals = {}}),
          thread_([this] { server_.run(); }) {}

    InProcessService(const InProcessService&) = delete;
    InProcessService& operator=(const InProcessService&) = delete;

    ~InProcessService() {
        server_.stop();
        thread_.join();
    }

    // A client that trusts only `ca`, the CA of the service's certificate unless told.
    std::unique_ptr<httplib::SSLClient> client(const std::filesystem::path& ca = {}) const {
        return verified_client(port(), ca.empty() ? this->ca() : ca);
    }

    int port() const { return server_.port(); }
    // The CA that signed the service's certificate.
    const std::filesystem::path& ca() const { return certificates().ca_cert; }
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
    // One certificate for the whole test program: making it is the slow part of a service.
    static const server::CertificateFiles& certificates() {
        static const server::TemporaryDirectory dir{"sorafuda-test"};
        static const server::CertificateFiles files =
            server::make_throwaway_certificates(dir.path(), {"127.0.0.1"});
        return files;
    }

    static server::ServerOptions options(std::chrono::milliseconds reply_delay) {
        server::ServerOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.cert = certificates().server_cert;
        options.key = certificates().server_key;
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
