#pragma once

#include "server/fortune_service/otp_store.h"
#include "server/fortune_service/routes.h"
#include "server/fortune_service/service_limits.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sorafuda::server {

struct ServerSetup {
    std::string host;
    int port = 0;  // 0: any free port
    std::filesystem::path cert;
    std::filesystem::path key;
    RouteOptions routes;
    ConnectionLimits limits;
    // Threads that serve connections, each with connections of its own; 1 to MAX_SERVICE_THREADS.
    unsigned threads = SERVICE_THREADS;
    // Signals that stop the server as stop() does, from whichever thread they reach; the
    // program's are SIGINT and SIGTERM. Caught from construction on.
    std::vector<int> stop_signals;
};

// The fortune API over HTTPS on an event loop: a connection that waits costs its buffers, not a
// thread, and each stage of it runs against a deadline of its own (ConnectionLimits).
class FortuneServer {
  public:
    // Loads the certificate and binds at once. Throws std::runtime_error when either fails.
    // `otps` must outlive the server.
    FortuneServer(ServerSetup setup, OtpStore& otps);
    FortuneServer(const FortuneServer&) = delete;
    FortuneServer& operator=(const FortuneServer&) = delete;
    // Stops and waits for run() to return on any thread that is in it.
    ~FortuneServer();

    // The port bound, useful after asking for port 0.
    int port() const;

    // Serves on the calling thread and on setup.threads - 1 more until stop(); they are joined
    // before it returns.
    void run();

    // From any thread, and also before run(): run() returns at once.
    void stop();

    // The stop signal that ended run(), or 0.
    int stopped_by_signal() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// `host` as it goes in a URL: IPv6 literals in brackets.
std::string host_for_url(const std::string& host);

}  // namespace sorafuda::server
