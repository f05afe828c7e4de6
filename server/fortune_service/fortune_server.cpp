#include "server/fortune_service/fortune_server.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace sorafuda::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = beast::error_code;

void log_to_stderr(std::string_view line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    // One write per line: standard error is unbuffered.
    std::cerr << (std::string(line) + '\n');
}

// An accept that failed for want of descriptors or kernel memory would fail again at once.
bool out_of_resources(const ErrorCode& error) {
    return error == net::error::no_descriptors ||
           error == std::errc::too_many_files_open_in_system ||
           error == net::error::no_buffer_space || error == net::error::no_memory;
}

bool is_http_error(const ErrorCode& error) {
    return error.category() == make_error_code(http::error::end_of_stream).category();
}

class Connection;

// Every connection held, oldest first, so that the cap and a shortage of descriptors can close
// the one that has waited longest. Connections run on strands of their own; this is the one
// thing they share, hence the lock.
class Registry {
  public:
    explicit Registry(std::size_t cap) : cap_(cap) {}

    // Holds `connection`; returns the oldest one held when that goes past the cap, for the
    // caller to drop.
    std::shared_ptr<Connection> hold(std::uint64_t id, const std::shared_ptr<Connection>& c) {
        const std::lock_guard lock(mutex_);
        held_.emplace(id, c);
        return held_.size() > cap_ ? pop_oldest() : nullptr;
    }

    // The oldest connection held, now no longer counted, or none (also when it is already
    // going away by itself).
    std::shared_ptr<Connection> release_oldest() {
        const std::lock_guard lock(mutex_);
        return pop_oldest();
    }

    void release(std::uint64_t id) {
        const std::lock_guard lock(mutex_);
        held_.erase(id);
    }

  private:
    std::shared_ptr<Connection> pop_oldest() {
        if (held_.empty()) {
            return nullptr;
        }
        std::shared_ptr<Connection> oldest = held_.begin()->second.lock();
        held_.erase(held_.begin());
        return oldest;
    }

    const std::size_t cap_;
    std::mutex mutex_;
    // Ids rise with each accept, so the first entry is the oldest.
    std::map<std::uint64_t, std::weak_ptr<Connection>> held_;
};

// What every connection reads; it outlives them all.
struct Shared {
    ssl::context tls{ssl::context::tls_server};
    ConnectionLimits limits;
    std::chrono::milliseconds reply_delay{0};
    std::function<void(std::string_view)> log;
    OtpStore& otps;
    Registry registry;
};

// One client connection, from accept to close, on a strand of its own. Each stage arms one
// deadline for the whole of it; a stage that is late closes the socket, which ends whatever is
// pending and, with the last handler, the connection.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, Shared& shared, std::uint64_t id)
        : shared_(shared),
          id_(id),
          timer_(socket.get_executor()),
          socket_(std::move(socket)),
          // Room past the header limit, so an oversized header is caught by the parser's limit
          // (431) and not by the buffer's.
          buffer_(MAX_HEADER_BYTES + BODY_CHUNK_BYTES) {}

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ~Connection() { shared_.registry.release(id_); }

    void start() {
        net::dispatch(timer_.get_executor(), [self = shared_from_this()] { self->await_hello(); });
    }

    // From any thread: closes the connection on its own strand.
    void drop() {
        net::post(timer_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

  private:
    // Closes the connection at `when` unless a later stage re-arms first: one deadline for a
    // whole stage, however many reads and writes it takes.
    void arm(Clock::time_point when) {
        timer_.expires_at(when);
        timer_.async_wait([self = shared_from_this(), stage = ++stage_](const ErrorCode& error) {
            if (!error && stage == self->stage_) {
                self->close();
            }
        });
    }

    // The TLS stream, and its buffers, are made only once the client sends something, so a
    // connection that never speaks costs a socket and this object.
    void await_hello() {
        arm(Clock::now() + shared_.limits.handshake_timeout);
        // An honest client's hello is usually in by the time it is accepted; then a wait for
        // it would only cost a round through the event loop.
        if (ErrorCode ignored; socket_.available(ignored) > 0) {
            return on_hello({});
        }
        socket_.async_wait(
            tcp::socket::wait_read,
            [self = shared_from_this()](const ErrorCode& error) { self->on_hello(error); });
    }

    void on_hello(const ErrorCode& error) {
        if (error || closed_) {
            return close();
        }
        tls_.emplace(std::move(socket_), shared_.tls);
        tls_->async_handshake(ssl::stream_base::server,
                              [self = shared_from_this()](const ErrorCode& e) {
                                  if (e) {
                                      return self->close();
                                  }
                                  self->ready_at_ = Clock::now();
                                  self->read_header();
                              });
    }

    // Between requests on a kept-alive connection: its next one must start within the
    // keep-alive time, and its header still end within the header deadline.
    void await_next_request() {
        ready_at_ = Clock::now();
        if (buffer_.size() > 0) {
            return read_header();
        }
        arm(ready_at_ + std::min(shared_.limits.keep_alive_timeout, shared_.limits.header_timeout));
        tls_->async_read_some(buffer_.prepare(MAX_HEADER_BYTES),
                              [self = shared_from_this()](const ErrorCode& error, std::size_t n) {
                                  if (error) {
                                      return self->close();
                                  }
                                  self->buffer_.commit(n);
                                  self->read_header();
                              });
    }

    void read_header() {
        arm(ready_at_ + shared_.limits.header_timeout);
        parser_.emplace();
        parser_->header_limit(MAX_HEADER_BYTES);
        // The body is counted against MAX_BODY_BYTES as it comes, chunked or not. Not
        // boost::none: Beast 1.74 compares a Content-Length with it as "greater", a refusal.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        read_at_.reset();
        method_.clear();
        path_.clear();
        http::async_read_header(*tls_, buffer_, *parser_,
                                [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                                    self->on_header(error);
                                });
    }

    void on_header(const ErrorCode& error) {
        if (error == http::error::header_limit) {
            return send(error_reply(431), false);
        }
        if (error && is_http_error(error) && error != http::error::end_of_stream &&
            error != http::error::partial_message) {
            return send(error_reply(400), false);
        }
        if (error) {
            return close();
        }
        read_at_ = Clock::now();
        const auto& request = parser_->get();
        method_ = request.method_string();
        path_ = request_path(request.target());
        body_.clear();
        body_too_large_ = false;
        arm(ready_at_ + shared_.limits.request_timeout);
        read_body();
    }

    // Past the cap the rest of the body is still read, into the same chunk, and dropped, so
    // the 413 reaches a client that is still sending and the connection stays in step.
    void read_body() {
        if (parser_->is_done()) {
            return on_request();
        }
        const std::size_t offset = body_too_large_ ? 0 : body_.size();
        body_.resize(offset + BODY_CHUNK_BYTES);
        auto& chunk = parser_->get().body();
        chunk.data = body_.data() + offset;
        chunk.size = BODY_CHUNK_BYTES;
        http::async_read(*tls_, buffer_, *parser_,
                         [self = shared_from_this(), offset](ErrorCode error, std::size_t) {
                             self->on_body(error, offset);
                         });
    }

    void on_body(ErrorCode error, std::size_t offset) {
        if (error == http::error::need_buffer) {
            error = {};
        }
        body_.resize(offset + (BODY_CHUNK_BYTES - parser_->get().body().size));
        if (body_too_large_ || body_.size() > MAX_BODY_BYTES) {
            body_too_large_ = true;
            body_.clear();
        }
        if (error && is_http_error(error) && error != http::error::end_of_stream &&
            error != http::error::partial_message) {
            return send(error_reply(400, "the body could not be read"), false);
        }
        if (error) {
            return close();
        }
        read_body();
    }

    void on_request() {
        const auto& request = parser_->get();
        const bool keep_alive = request.keep_alive();
        if (body_too_large_) {
            return send(error_reply(413, "the body is larger than " +
                                             std::to_string(MAX_BODY_BYTES) + " bytes"),
                        keep_alive);
        }
        const auto content_type = request[http::field::content_type];
        if (content_type.substr(0, content_type.find(';')) == "multipart/form-data") {
            return send(error_reply(415, "the body must be JSON"), keep_alive);
        }
        if (shared_.reply_delay.count() > 0 && is_api_path(path_)) {
            // The deadline timer waits out the delay instead: the request is in.
            timer_.expires_after(shared_.reply_delay);
            timer_.async_wait(
                [self = shared_from_this(), stage = ++stage_, keep_alive](const ErrorCode& error) {
                    if (!error && stage == self->stage_) {
                        self->respond(keep_alive);
                    }
                });
            return;
        }
        respond(keep_alive);
    }

    void respond(bool keep_alive) {
        const auto& request = parser_->get();
        ApiReply reply;
        try {
            reply = answer(ApiRequest{.method = method_,
                                      .path = path_,
                                      .content_type = request[http::field::content_type],
                                      .body = body_},
                           shared_.otps);
        } catch (const std::exception& e) {
            shared_.log(internal_error_line(e.what()));
            reply = error_reply(500);
        }
        send(std::move(reply), keep_alive);
    }

    void send(ApiReply reply, bool keep_alive) {
        response_ = {};
        response_.version(parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
        response_.result(static_cast<unsigned>(reply.status));
        response_.set(http::field::content_type, JSON_CONTENT_TYPE);
        // Replies carry OTPs and one-off draws; nothing in between should keep a copy.
        response_.set(http::field::cache_control, "no-store");
        if (!reply.allow.empty()) {
            response_.set(http::field::allow, reply.allow);
        }
        response_.body() = std::move(reply.body);
        response_.keep_alive(keep_alive);
        response_.prepare_payload();
        // Set afresh: a reply delay may have run past the request's deadline.
        arm(Clock::now() + shared_.limits.request_timeout);
        http::async_write(
            *tls_, response_,
            [self = shared_from_this(), keep_alive](const ErrorCode& error, std::size_t) {
                self->on_sent(error, keep_alive);
            });
    }

    void on_sent(const ErrorCode& error, bool keep_alive) {
        std::optional<Clock::duration> taken;
        if (read_at_) {
            taken = Clock::now() - *read_at_;
        }
        shared_.log(log_line(method_.empty() ? "-" : method_, path_.empty() ? "-" : path_,
                             response_.result_int(), taken));
        if (error) {
            return close();
        }
        if (keep_alive) {
            return await_next_request();
        }
        // Our close_notify, and no wait for the client's: TLS lets a party close once it has
        // sent its own (RFC 8446, 6.1), and waiting would cost a read and hold the connection.
        // OpenSSL sends it without reading when told that the client's is already in.
        SSL_set_shutdown(tls_->native_handle(), SSL_RECEIVED_SHUTDOWN);
        arm(Clock::now() + TLS_SHUTDOWN_TIMEOUT);
        tls_->async_shutdown([self = shared_from_this()](const ErrorCode&) { self->close(); });
    }

    void close() {
        closed_ = true;
        timer_.cancel();
        ErrorCode ignored;
        (tls_ ? tls_->next_layer() : socket_).close(ignored);
    }

    Shared& shared_;
    const std::uint64_t id_;
    // The deadline of the stage under way, or the reply delay.
    net::steady_timer timer_;
    std::uint64_t stage_ = 0;
    tcp::socket socket_;  // moved into tls_ once the client speaks
    std::optional<beast::ssl_stream<tcp::socket>> tls_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::buffer_body>> parser_;
    std::string body_;
    bool body_too_large_ = false;
    bool closed_ = false;
    // When the service became ready for the current request: its deadlines count from here.
    Clock::time_point ready_at_;
    // When its header was in: the time logged counts from here.
    std::optional<Clock::time_point> read_at_;
    std::string method_;
    std::string path_;
    http::response<http::string_body> response_;
};

}  // namespace

std::string host_for_url(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

struct FortuneServer::State {
    State(const ServerSetup& setup, OtpStore& otps)
        : shared{.limits = setup.limits,
                 .reply_delay = std::clamp(setup.routes.reply_delay, std::chrono::milliseconds{0},
                                           MAX_REPLY_DELAY),
                 .log = setup.routes.log ? setup.routes.log : log_to_stderr,
                 .otps = otps,
                 .registry = Registry(setup.limits.max_connections)},
          threads(std::clamp(setup.threads, 1u, MAX_SERVICE_THREADS)),
          contexts(make_contexts(threads)) {}

    static std::vector<net::executor_work_guard<net::io_context::executor_type>> guard(
        const std::vector<std::unique_ptr<net::io_context>>& contexts) {
        std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
        for (const auto& context : contexts) {
            guards.push_back(net::make_work_guard(*context));
        }
        return guards;
    }

    static std::vector<std::unique_ptr<net::io_context>> make_contexts(unsigned count) {
        std::vector<std::unique_ptr<net::io_context>> made;
        for (unsigned i = 0; i < count; ++i) {
            made.push_back(std::make_unique<net::io_context>(1));
        }
        return made;
    }

    void accept() {
        // Round the threads: a connection lives on one, so it needs no strand.
        net::io_context& next = *contexts[next_id % contexts.size()];
        acceptor.async_accept(next.get_executor(),
                              [this](const ErrorCode& error, tcp::socket socket) {
                                  on_accept(error, std::move(socket));
                              });
    }

    void on_accept(const ErrorCode& error, tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (error && error != net::error::connection_aborted) {
            return pause_accepting(error);
        }
        if (!error) {
            ErrorCode ignored;
            // A reply is a few small writes; with Nagle's algorithm each waits for the
            // client's delayed ACK, some 40 ms on loopback, longer than the rest of a draw.
            socket.set_option(tcp::no_delay(true), ignored);
            auto connection = std::make_shared<Connection>(std::move(socket), shared, ++next_id);
            if (const auto oldest = shared.registry.hold(next_id, connection)) {
                oldest->drop();
            }
            connection->start();
        }
        accept();
    }

    // Accepting again at once would fail again at once. Out of descriptors, the oldest
    // connection is closed to make room; either way accepting waits a moment.
    void pause_accepting(const ErrorCode& error) {
        if (out_of_resources(error)) {
            if (const auto oldest = shared.registry.release_oldest()) {
                oldest->drop();
            }
        }
        if (const auto now = Clock::now(); now >= next_shortage_log) {
            shared.log(internal_error_line("accept: " + error.message() +
                                           "; closing the oldest connections"));
            next_shortage_log = now + SHORTAGE_LOG_INTERVAL;
        }
        accept_pause.expires_after(ACCEPT_PAUSE);
        accept_pause.async_wait([this](const ErrorCode& e) {
            if (!e) {
                accept();
            }
        });
    }

    // Declared before the io_contexts: connections, destroyed with their pending handlers,
    // still read it then.
    Shared shared;
    const unsigned threads;
    // One per thread, each run by that thread alone.
    std::vector<std::unique_ptr<net::io_context>> contexts;
    // A thread whose context has no connection yet must not return from run() for want of work.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running =
        guard(contexts);
    tcp::acceptor acceptor{*contexts.front()};
    net::steady_timer accept_pause{acceptor.get_executor()};
    std::uint64_t next_id = 0;
    Clock::time_point next_shortage_log{};
    int port = 0;

    std::mutex running_mutex;
    std::condition_variable running_changed;
    int running = 0;
};

FortuneServer::FortuneServer(ServerSetup setup, OtpStore& otps)
    : state_(std::make_unique<State>(setup, otps)) {
    try {
        state_->shared.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                       ssl::context::no_tlsv1_1 | ssl::context::no_compression);
        // No session is kept for resumption, neither in OpenSSL's cache nor in tickets. The
        // desktop client opens every request on a fresh connection and never resumes one, so
        // both are pure cost: the cache keeps every session for a while and sweeps through all
        // of them now and then, and TLS 1.3 would seal and send two tickets after every
        // handshake: 10 to 20% fewer fresh-connection requests a second, measured here.
        SSL_CTX_set_session_cache_mode(state_->shared.tls.native_handle(), SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(state_->shared.tls.native_handle(), 0);
        SSL_CTX_set_options(state_->shared.tls.native_handle(), SSL_OP_NO_TICKET);
        state_->shared.tls.use_certificate_chain_file(setup.cert.string());
        state_->shared.tls.use_private_key_file(setup.key.string(), ssl::context::pem);
    } catch (const std::exception&) {
        throw std::runtime_error("cannot use certificate " + setup.cert.string() + " with key " +
                                 setup.key.string());
    }

    const std::string where = host_for_url(setup.host) + ":" + std::to_string(setup.port);
    ErrorCode error;
    tcp::resolver resolver(*state_->contexts.front());
    const auto endpoints =
        resolver.resolve(setup.host, std::to_string(setup.port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error) {
        throw std::runtime_error("cannot listen on " + where + ": " + error.message());
    }
    auto& acceptor = state_->acceptor;
    for (const auto& entry : endpoints) {
        error = {};
        acceptor.close(error);
        acceptor.open(entry.endpoint().protocol(), error);
        if (!error) {
            acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        }
        if (!error) {
            acceptor.bind(entry.endpoint(), error);
        }
        if (!error) {
            acceptor.listen(net::socket_base::max_listen_connections, error);
        }
        if (!error) {
            break;
        }
    }
    if (error || !acceptor.is_open()) {
        throw std::runtime_error("cannot listen on " + where + ": " + error.message());
    }
    state_->port = acceptor.local_endpoint().port();
    state_->accept();
}

FortuneServer::~FortuneServer() {
    stop();
    std::unique_lock lock(state_->running_mutex);
    state_->running_changed.wait(lock, [this] { return state_->running == 0; });
}

int FortuneServer::port() const {
    return state_->port;
}

void FortuneServer::run() {
    {
        const std::lock_guard lock(state_->running_mutex);
        ++state_->running;
    }
    const auto serve = [this](net::io_context& context) {
        for (;;) {
            try {
                context.run();
                return;
            } catch (const std::exception& e) {
                // A handler that throws loses its connection, not the service.
                state_->shared.log(internal_error_line(e.what()));
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < state_->contexts.size(); ++i) {
        helpers.emplace_back(serve, std::ref(*state_->contexts[i]));
    }
    serve(*state_->contexts.front());
    for (auto& helper : helpers) {
        helper.join();
    }
    const std::lock_guard lock(state_->running_mutex);
    --state_->running;
    state_->running_changed.notify_all();
}

void FortuneServer::stop() {
    for (const auto& context : state_->contexts) {
        context->stop();
    }
}

}  // namespace sorafuda::server
