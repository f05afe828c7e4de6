#include "server/fortune_service/fortune_server.h"

#include "server/fortune_service/connection.h"
#include "server/fortune_service/log_line.h"
#include "server/fortune_service/log_sink.h"
#include "server/fortune_service/tls_context.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

namespace sorafuda::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

// An accept that failed for want of descriptors or kernel memory would fail again at once.
bool out_of_resources(const ErrorCode& error) {
    return error == net::error::no_descriptors ||
           error == std::errc::too_many_files_open_in_system ||
           error == net::error::no_buffer_space || error == net::error::no_memory;
}

}  // namespace

std::string host_for_url(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

struct FortuneServer::State {
    State(const ServerOptions& options, OtpStore& otps, ServerHooks& hooks)
        : shared{.options = options,
                 .log = hooks.log ? std::move(hooks.log) : log_to_stderr,
                 .otps = otps,
                 .registry = ConnectionRegistry(options.limits.max_connections)},
          contexts(make_contexts(options.threads)) {}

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
    ConnectionShared shared;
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

    // Asio's handler only writes to a pipe, so any thread may take the signal; the stop runs
    // on the first thread's loop.
    net::signal_set signals{*contexts.front()};
    std::atomic<int> stopped_by{0};

    std::mutex running_mutex;
    std::condition_variable running_changed;
    int running = 0;
};

FortuneServer::FortuneServer(const ServerOptions& options, OtpStore& otps, ServerHooks hooks)
    : state_(std::make_unique<State>(options, otps, hooks)) {
    if (!options.cert || !options.key) {
        throw std::runtime_error("the server needs a certificate and its key");
    }
    configure_tls(state_->shared.tls, *options.cert, *options.key);

    const std::string where = host_for_url(options.host) + ":" + std::to_string(options.port);
    ErrorCode error;
    tcp::resolver resolver(*state_->contexts.front());
    const auto endpoints =
        resolver.resolve(options.host, std::to_string(options.port),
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

    for (const int signal : hooks.stop_signals) {
        state_->signals.add(signal);
    }
    if (!hooks.stop_signals.empty()) {
        state_->signals.async_wait([this](const ErrorCode& e, int signal) {
            if (!e) {
                state_->stopped_by = signal;
                stop();
            }
        });
    }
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

int FortuneServer::stopped_by_signal() const {
    return state_->stopped_by;
}

void FortuneServer::stop() {
    for (const auto& context : state_->contexts) {
        context->stop();
    }
}

}  // namespace sorafuda::server
