#include "server/fortune_service/connection.h"

#include "server/fortune_service/log_line.h"
#include "server/fortune_service/routes.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace sorafuda::server {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

}  // namespace

Connection::Connection(tcp::socket socket, ConnectionShared& shared, std::uint64_t id)
    : shared_(shared),
      id_(id),
      deadline_(socket.get_executor()),
      reply_delay_(socket.get_executor()),
      socket_(std::move(socket)),
      exchange_(shared.otps, shared.log) {}

Connection::~Connection() {
    shared_.registry.release(id_);
}

void Connection::start() {
    net::dispatch(deadline_.get_executor(), [self = shared_from_this()] {
        self->set_deadline(Clock::now() + self->shared_.options.limits.handshake_timeout);
        self->check_deadline();
        self->do_hello();
    });
}

void Connection::drop() {
    net::post(deadline_.get_executor(), [self = shared_from_this()] { self->close(); });
}

// One deadline for a whole stage, however many reads and writes it takes. Setting it ends
// the pending wait, whose handler then waits for the new one.
void Connection::set_deadline(Clock::time_point when) {
    if (deadline_.expiry() != when) {
        deadline_.expires_at(when);
    }
}

void Connection::check_deadline() {
    if (closed_) {
        return;
    }
    if (deadline_.expiry() <= Clock::now()) {
        return close();
    }
    deadline_.async_wait([self = shared_from_this()](const ErrorCode&) { self->check_deadline(); });
}

// The TLS stream, and its buffers, are made only once the client sends something, so a
// connection that never speaks costs a socket and this object.
void Connection::do_hello() {
    // An honest client's hello is usually in by the time it is accepted; then a wait for it
    // would only cost a round through the event loop.
    if (ErrorCode ignored; socket_.available(ignored) > 0) {
        return on_hello({});
    }
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const ErrorCode& error) {
        self->on_hello(error);
    });
}

void Connection::on_hello(const ErrorCode& error) {
    if (error || closed_) {
        return close();
    }
    do_handshake();
}

void Connection::do_handshake() {
    tls_.emplace(std::move(socket_), shared_.tls);
    tls_->async_handshake(
        ssl::stream_base::server,
        [self = shared_from_this()](const ErrorCode& error) { self->on_handshake(error); });
}

void Connection::on_handshake(const ErrorCode& error) {
    if (error) {
        return close();
    }
    // The client's Finished is in, and the service has nothing to send until the request
    // comes, so the kernel holds back its ACK (the delayed ACK, 40 ms on Linux). A client
    // that leaves Nagle's algorithm on waits for that ACK before it sends the request, so
    // every request would be 40 ms late. Asking for a quick ACK sends the one pending now.
    // (Session tickets would carry the ACK too, at a cost the service does not pay.)
    const int on = 1;
    ::setsockopt(tls_->next_layer().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    ready_at_ = Clock::now();
    serve();
}

// Runs the exchange as far as the bytes in allow, then reads, replies or ends.
void Connection::serve() {
    if (closed_) {
        return;
    }
    using State = HttpExchange::State;
    switch (const State state = exchange_.advance()) {
        case State::awaiting_request:
        case State::reading_header:
        case State::reading_body:
            return do_read(state);
        case State::request_complete:
            if (!read_at_) {
                read_at_ = Clock::now();
            }
            if (shared_.options.reply_delay.count() > 0 && is_api_path(exchange_.path())) {
                return do_reply_delay();
            }
            return do_write(exchange_.answer());
        case State::refused:
            return do_write(exchange_.take_refusal());
        case State::ended:
            return close();
    }
}

// The deadline of a read is that of the stage the exchange is in.
void Connection::do_read(HttpExchange::State state) {
    const ConnectionLimits& limits = shared_.options.limits;
    if (state == HttpExchange::State::awaiting_request) {
        // A kept-alive connection's next request must start within the keep-alive time, and
        // its header still end within the header deadline.
        set_deadline(ready_at_ +
                     (first_request_ ? limits.header_timeout
                                     : std::min(limits.keep_alive_timeout, limits.header_timeout)));
    } else if (state == HttpExchange::State::reading_header) {
        set_deadline(ready_at_ + limits.header_timeout);
    } else {
        if (!read_at_) {
            read_at_ = Clock::now();
        }
        set_deadline(ready_at_ + limits.request_timeout);
    }
    const auto space = exchange_.input_space();
    tls_->async_read_some(net::buffer(space.data(), space.size()),
                          [self = shared_from_this()](const ErrorCode& error, std::size_t n) {
                              self->on_read(error, n);
                          });
}

void Connection::on_read(const ErrorCode& error, std::size_t bytes) {
    if (error) {
        return close();
    }
    exchange_.received(bytes);
    serve();
}

// The request is in; no deadline runs until the reply is made.
void Connection::do_reply_delay() {
    set_deadline(Clock::time_point::max());
    reply_delay_.expires_after(shared_.options.reply_delay);
    reply_delay_.async_wait(
        [self = shared_from_this()](const ErrorCode& error) { self->on_reply_delay(error); });
}

void Connection::on_reply_delay(const ErrorCode& error) {
    if (!error && !closed_) {
        do_write(exchange_.answer());
    }
}

void Connection::do_write(HttpReply reply) {
    reply_ = std::move(reply);
    // Set afresh: a reply delay may have run past the request's deadline.
    set_deadline(Clock::now() + shared_.options.limits.request_timeout);
    net::async_write(*tls_, net::buffer(reply_.bytes),
                     [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                         self->on_write(error);
                     });
}

void Connection::on_write(const ErrorCode& error) {
    std::optional<Clock::duration> taken;
    if (read_at_) {
        taken = Clock::now() - *read_at_;
    }
    shared_.log(log_line(reply_.method.empty() ? "-" : reply_.method,
                         reply_.path.empty() ? "-" : reply_.path, reply_.status, taken));
    if (error) {
        return close();
    }
    if (!reply_.ends_connection) {
        first_request_ = false;
        ready_at_ = Clock::now();
        read_at_.reset();
        return serve();
    }
    do_shutdown();
}

// Our close_notify, and no wait for the client's: TLS lets a party close once it has sent its
// own (RFC 8446, 6.1), and waiting would cost a read and hold the connection. OpenSSL sends
// it without reading when told that the client's is already in.
void Connection::do_shutdown() {
    SSL_set_shutdown(tls_->native_handle(), SSL_RECEIVED_SHUTDOWN);
    set_deadline(Clock::now() + TLS_SHUTDOWN_TIMEOUT);
    tls_->async_shutdown([self = shared_from_this()](const ErrorCode&) { self->close(); });
}

// The one way a connection ends, whatever ends it: an error, a deadline, the registry
// dropping it, or the end of its exchange.
void Connection::close() {
    closed_ = true;
    deadline_.cancel();
    reply_delay_.cancel();
    ErrorCode ignored;
    (tls_ ? tls_->next_layer() : socket_).close(ignored);
}

}  // namespace sorafuda::server
