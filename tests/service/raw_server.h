#pragma once

#include "tests/support/test_https_server.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace sorafuda::testing {

// A loopback listener that sends whatever bytes a test scripts, over TLS or bare
// TCP, for the misbehaviour that an HTTP server library will not produce. One
// connection at a time, as the client makes them.
class RawServer {
  public:
    class Connection {
      public:
        // The request head up to its blank line; empty when the peer went away first.
        std::string read_head();
        // Sends all of `bytes`; false once the peer is gone or the server stops.
        bool send(std::string_view bytes);
        // Waits for `duration`, or less when the server stops; false then.
        bool stall(std::chrono::milliseconds duration);

      private:
        friend class RawServer;
        Connection(RawServer& server, int socket, SSL* ssl)
            : server_(server), socket_(socket), ssl_(ssl) {}
        RawServer& server_;
        int socket_;
        SSL* ssl_;
    };
    using Script = std::function<void(Connection&)>;

    // Runs `script` on each connection, over TLS with `certificate` unless it is
    // null. With no script the listener never accepts: the kernel still completes
    // the TCP handshake, and after that nothing ever answers.
    RawServer(const ServerCertificate* certificate, Script script);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string base_url() const { return "https://localhost:" + std::to_string(port_); }
    int connections() const { return connections_; }
    std::size_t bytes_sent() const { return bytes_sent_; }

  private:
    void serve();
    void serve_one(int socket);

    int listener_ = -1;
    int port_ = 0;
    SSL_CTX* tls_ = nullptr;
    Script script_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<std::size_t> bytes_sent_{0};
    std::thread thread_;
};

// The status line and headers of a reply of `body` as JSON, then `body`.
std::string raw_json_reply(std::string_view body);

}  // namespace sorafuda::testing
