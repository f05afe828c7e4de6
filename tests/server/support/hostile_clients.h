#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace sorafuda::testing {

// The ways a client can hold a connection without ever finishing a request.
enum class Hostile {
    silent,             // connects and never sends a byte
    stalled_handshake,  // sends the first bytes of a TLS ClientHello and no more
    header_trickle,     // after the handshake, a header line now and then, never the end
    body_trickle,       // a whole header declaring a body, then a byte of it now and then
};

inline constexpr Hostile ALL_HOSTILE_KINDS[] = {Hostile::silent, Hostile::stalled_handshake,
                                                Hostile::header_trickle, Hostile::body_trickle};

inline const char* name_of(Hostile kind) {
    switch (kind) {
        case Hostile::silent:
            return "silent";
        case Hostile::stalled_handshake:
            return "stalled handshake";
        case Hostile::header_trickle:
            return "header trickle";
        case Hostile::body_trickle:
            return "body trickle";
    }
    return "?";
}

// Hostile connections to a service on 127.0.0.1, kept up by a thread of their own that sends
// their next byte every `trickle_every` and notes when the service closes each. Open them all,
// then start(); the destructor stops the thread and closes what is left.
class HostileClients {
  public:
    using Clock = std::chrono::steady_clock;

    struct Outcome {
        Hostile kind;
        // How long after the stage the service times began it closed the connection: from
        // connecting for the first two kinds, from the end of the handshake for the others.
        std::optional<Clock::duration> closed_after;
    };

    HostileClients(int port, std::chrono::milliseconds trickle_every)
        : port_(port),
          trickle_every_(trickle_every),
          tls_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free) {
        // Writing to a connection the service has just closed must fail, not kill the test.
        ::signal(SIGPIPE, SIG_IGN);
        if (!tls_) {
            throw std::runtime_error("hostile clients: no TLS context");
        }
        // They never look at the certificate: they never get as far as using it.
        SSL_CTX_set_verify(tls_.get(), SSL_VERIFY_NONE, nullptr);
    }

    HostileClients(const HostileClients&) = delete;
    HostileClients& operator=(const HostileClients&) = delete;

    ~HostileClients() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (Connection& c : connections_) {
            SSL_free(c.ssl);
            if (c.fd >= 0) {
                ::close(c.fd);
            }
        }
    }

    // Opens `count` connections of `kind`; those past the handshake have finished it when this
    // returns. Only before start().
    void open(Hostile kind, int count) {
        for (int i = 0; i < count; ++i) {
            connections_.push_back(open_one(kind));
        }
    }

    void start() {
        thread_ = std::thread([this] { keep_up(); });
    }

    // Each connection's outcome once the service has closed them all, or at `timeout`.
    std::vector<Outcome> wait_until_closed(Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        while (open_count() > 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::lock_guard lock(mutex_);
        std::vector<Outcome> outcomes;
        for (const Connection& c : connections_) {
            outcomes.push_back(
                {c.kind, c.closed_at ? std::optional(*c.closed_at - c.began) : std::nullopt});
        }
        return outcomes;
    }

    // Connections the service has not closed yet.
    std::size_t open_count() {
        const std::lock_guard lock(mutex_);
        std::size_t open = 0;
        for (const Connection& c : connections_) {
            open += c.closed_at ? 0 : 1;
        }
        return open;
    }

  private:
    struct Connection {
        Hostile kind;
        int fd = -1;
        SSL* ssl = nullptr;
        Clock::time_point began;
        std::optional<Clock::time_point> closed_at;
        int sent = 0;
    };

    static constexpr int DECLARED_BODY_BYTES = 1000;

    Connection open_one(Hostile kind) {
        Connection c;
        c.kind = kind;
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (c.fd < 0 ||
            ::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error(std::string("hostile clients: connect: ") +
                                     std::strerror(errno));
        }
        c.began = Clock::now();
        if (kind == Hostile::stalled_handshake) {
            const std::string hello = client_hello();
            send_all(c.fd, std::string_view(hello).substr(0, hello.size() / 2));
        } else if (kind != Hostile::silent) {
            c.ssl = SSL_new(tls_.get());
            SSL_set_fd(c.ssl, c.fd);
            if (SSL_connect(c.ssl) != 1) {
                throw std::runtime_error("hostile clients: handshake failed");
            }
            c.began = Clock::now();
            const std::string head = kind == Hostile::header_trickle
                                         ? "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         : "POST /api/otp/generate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Content-Type: application/json\r\nContent-Length: " +
                                               std::to_string(DECLARED_BODY_BYTES) + "\r\n\r\n";
            SSL_write(c.ssl, head.data(), static_cast<int>(head.size()));
        }
        return c;
    }

    // A real ClientHello, made by OpenSSL into memory and never sent whole.
    std::string client_hello() {
        const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_.get()), &SSL_free);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl.get(), in, out);
        SSL_connect(ssl.get());  // wants to read the reply: the hello is in `out`
        char* data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        if (size <= 0) {
            throw std::runtime_error("hostile clients: no ClientHello");
        }
        return std::string(data, static_cast<std::size_t>(size));
    }

    static void send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // The next trickled bytes of `c`: another header line, or another byte of the body.
    static void trickle(Connection& c) {
        if (c.kind == Hostile::header_trickle) {
            const std::string line = "X-Trickle-" + std::to_string(c.sent++) + ": x\r\n";
            SSL_write(c.ssl, line.data(), static_cast<int>(line.size()));
        } else if (c.kind == Hostile::body_trickle && c.sent < DECLARED_BODY_BYTES - 1) {
            ++c.sent;
            SSL_write(c.ssl, "x", 1);
        }
    }

    void keep_up() {
        auto next_trickle = Clock::now() + trickle_every_;
        while (!stop_) {
            std::vector<pollfd> watched;
            std::vector<std::size_t> index;
            {
                const std::lock_guard lock(mutex_);
                for (std::size_t i = 0; i < connections_.size(); ++i) {
                    if (!connections_[i].closed_at) {
                        // Only the end of the connection: what the service sends is not read.
                        watched.push_back({connections_[i].fd, POLLRDHUP, 0});
                        index.push_back(i);
                    }
                }
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(
                next_trickle - Clock::now(), Clock::duration(std::chrono::milliseconds(20))));
            ::poll(watched.data(), watched.size(),
                   static_cast<int>(std::max<long>(wait.count(), 0)));
            const auto now = Clock::now();
            const std::lock_guard lock(mutex_);
            for (std::size_t w = 0; w < watched.size(); ++w) {
                if (watched[w].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                    connections_[index[w]].closed_at = now;
                }
            }
            if (now >= next_trickle) {
                next_trickle = now + trickle_every_;
                for (Connection& c : connections_) {
                    if (!c.closed_at) {
                        trickle(c);
                    }
                }
            }
        }
    }

    const int port_;
    const std::chrono::milliseconds trickle_every_;
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_;
    std::mutex mutex_;
    std::vector<Connection> connections_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sorafuda::testing
