#pragma once

#include "server/fortune_service/otp_store.h"
#include "server/fortune_service/server_options.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorafuda::server {

// What the program around the server gives it besides its options.
struct ServerHooks {
    // Receives one finished line per request (no newline); standard error when empty.
    std::function<void(std::string_view line)> log;
    // Signals that stop the server as stop() does, from whichever thread they reach; the
    // program's are SIGINT and SIGTERM. Caught from construction on.
    std::vector<int> stop_signals;
};

// The fortune API over HTTPS on an event loop: a connection that waits costs its buffers, not a
// thread, and each stage of it runs against a deadline of its own (ConnectionLimits).
class FortuneServer {
  public:
    // Loads options.cert and options.key, which must be set, and binds at once. Throws
    // std::runtime_error when either fails. `otps` must outlive the server.
    FortuneServer(const ServerOptions& options, OtpStore& otps, ServerHooks hooks = {});
    FortuneServer(const FortuneServer&) = delete;
    FortuneServer& operator=(const FortuneServer&) = delete;
    // Stops and waits for run() to return on any thread that is in it.
    ~FortuneServer();

    // The port bound, useful after asking for port 0.
    int port() const;

    // Serves on the calling thread and on options.threads - 1 more until stop(); they are joined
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
