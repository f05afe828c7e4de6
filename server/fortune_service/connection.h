#pragma once

// Internal to the service: Boost.Asio types, for fortune_server.cpp only.

#include "server/fortune_service/connection_registry.h"
#include "server/fortune_service/http_exchange.h"
#include "server/fortune_service/otp_store.h"
#include "server/fortune_service/server_options.h"
#include "server/fortune_service/service_limits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/ssl.hpp>

namespace sorafuda::server {

// What every connection reads; it outlives them all.
struct ConnectionShared {
    boost::asio::ssl::context tls{boost::asio::ssl::context::tls_server};
    const ServerOptions options;
    std::function<void(std::string_view)> log;
    OtpStore& otps;
    ConnectionRegistry registry;
};

// One client connection, from accept to close, on the thread of its socket's io_context: the
// TLS handshake, then reads into its HttpExchange and writes of its replies. Each stage sets
// one deadline for the whole of it, as Asio's timeout examples do: the deadline timer's
// handler closes the socket once its expiry has passed, and otherwise waits for the expiry
// the next stage set. Closing ends whatever is pending and, with the last handler, the
// connection.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(boost::asio::ip::tcp::socket socket, ConnectionShared& shared, std::uint64_t id);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    void start();
    // From any thread: closes the connection on its own thread.
    void drop();

  private:
    using Clock = std::chrono::steady_clock;

    void set_deadline(Clock::time_point when);
    void check_deadline();
    // The connection's timeline, each step a do_ that starts an operation and the on_ its
    // handler calls; serve() decides the next step from the exchange's state.
    void do_hello();
    void on_hello(const boost::system::error_code& error);
    void do_handshake();
    void on_handshake(const boost::system::error_code& error);
    void serve();
    void do_read(HttpExchange::State state);
    void on_read(const boost::system::error_code& error, std::size_t bytes);
    void do_reply_delay();
    void on_reply_delay(const boost::system::error_code& error);
    void do_write(HttpReply reply);
    void on_write(const boost::system::error_code& error);
    void do_shutdown();
    void close();

    ConnectionShared& shared_;
    const std::uint64_t id_;
    // The deadline of the stage under way; none while the reply delay runs.
    boost::asio::steady_timer deadline_;
    boost::asio::steady_timer reply_delay_;
    boost::asio::ip::tcp::socket socket_;  // moved into tls_ once the client speaks
    std::optional<boost::beast::ssl_stream<boost::asio::ip::tcp::socket>> tls_;
    HttpExchange exchange_;
    HttpReply reply_;
    bool first_request_ = true;
    bool closed_ = false;
    // When the service became ready for the current request: its deadlines count from here.
    Clock::time_point ready_at_;
    // When its header was in: the time logged counts from here.
    std::optional<Clock::time_point> read_at_;
};

}  // namespace sorafuda::server
