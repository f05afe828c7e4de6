/*
 * Runs a small loopback server on its own thread and lets a script decide, byte by byte, what each
 * accepted connection receives, over plain TCP or TLS. The constructor binds and listens before it
 * starts the thread, so a client can connect as soon as the object exists. Connections are handled
 * one after another: accept, optional handshake, script, close. Blocking steps wake at a short
 * interval to look at the shared stop flag, which the destructor sets before it joins the thread.
 */
#include "tests/service/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <stdexcept>

namespace sorafuda::testing {

namespace {

// How often a blocked read, write or wait looks up to see whether the server stops.
constexpr std::chrono::milliseconds POLL_INTERVAL{50};
constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;

void set_timeouts(int socket) {
    timeval interval{};
    // 50 ms becomes 50000 microseconds. The field must stay below one second, so a longer interval
    // would have to fill tv_sec too.
    interval.tv_usec = static_cast<suseconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(POLL_INTERVAL).count());
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &interval, sizeof interval);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &interval, sizeof interval);
}

// Must be called right after the failed socket call, before anything else can change errno. An
// interrupted call counts as a timeout, since both are simply retried.
bool timed_out() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

// A null certificate selects plain TCP. An empty script starts no thread, so clients can still
// connect through the listen backlog but are never accepted or answered.
RawServer::RawServer(const ServerCertificate* certificate, Script script)
    : script_(std::move(script)) {
    if (certificate) {
        tls_ = SSL_CTX_new(TLS_server_method());
        if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, certificate->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_, certificate->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            // The destructor does not run when a constructor throws, so each failure path releases
            // what it holds. Freeing a null context does nothing.
            SSL_CTX_free(tls_);
            throw std::runtime_error("the raw server cannot load its certificate");
        }
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        SSL_CTX_free(tls_);
        throw std::runtime_error("the raw server cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    if (script_) {
        thread_ = std::thread([this] { serve(); });
    }
}

RawServer::~RawServer() {
    stopping_ = true;
    if (thread_.joinable()) {
        // The listener and the TLS context are released only after the join, because the thread
        // uses both until then.
        thread_.join();
    }
    ::close(listener_);
    SSL_CTX_free(tls_);
}

void RawServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(POLL_INTERVAL.count())) <= 0) {
            continue;
        }
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        ++connections_;
        set_timeouts(socket);
        serve_one(socket);
        ::close(socket);
    }
}

void RawServer::serve_one(int socket) {
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, socket);
        // Stays 0 if the server stops before the first attempt, so the connection is dropped
        // without running the script.
        int accepted = 0;
        while (!stopping_ && (accepted = SSL_accept(ssl)) <= 0) {
            const int error = SSL_get_error(ssl, accepted);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                break;
            }
        }
        if (accepted <= 0) {
            // The OpenSSL error queue belongs to the thread, and SSL_get_error consults it.
            // Leftover entries could make a later connection's timeout look like a fatal error.
            ERR_clear_error();
            SSL_free(ssl);
            return;
        }
    }
    Connection connection(*this, socket, ssl);
    script_(connection);
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ERR_clear_error();
}

// Returns everything read so far, which may include body bytes after the blank line. A closed or
// failed connection gives an empty string, while stopping or reaching the size limit gives a
// partial head. The limit is tested before each read, so the result can exceed it by up to 4095
// bytes.
std::string RawServer::Connection::read_head() {
    std::string head;
    char buffer[4096];
    while (!server_.stopping_ && head.find("\r\n\r\n") == std::string::npos &&
           head.size() < MAX_HEAD_BYTES) {
        long got = 0;
        if (ssl_) {
            got = SSL_read(ssl_, buffer, sizeof buffer);
            if (got <= 0) {
                const int error = SSL_get_error(ssl_, static_cast<int>(got));
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    continue;
                }
                return {};
            }
        } else {
            got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got < 0 && timed_out()) {
                continue;
            }
            if (got <= 0) {
                return {};
            }
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

bool RawServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (server_.stopping_) {
            return false;
        }
        long sent = 0;
        if (ssl_) {
            sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
            if (sent <= 0) {
                // A write that timed out is retried with the same bytes, as TLS requires.
                if (SSL_get_error(ssl_, static_cast<int>(sent)) == SSL_ERROR_WANT_WRITE) {
                    continue;
                }
                return false;
            }
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the process.
            sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && timed_out()) {
                continue;
            }
            if (sent <= 0) {
                return false;
            }
        }
        // Counts payload bytes handed over, without TLS overhead; the peer may not have read them
        // yet.
        server_.bytes_sent_ += static_cast<std::size_t>(sent);
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Sleeps in slices so that stopping can cut it short: 120 ms is slept as about 50, 50 and 20.
// Returns false only when it sees the stop flag before the time is up.
bool RawServer::Connection::stall(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        if (server_.stopping_) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            POLL_INTERVAL, std::chrono::duration_cast<std::chrono::milliseconds>(
                               until - std::chrono::steady_clock::now())));
    }
    return true;
}

// The length is in bytes, so a body of {} announces 2.
std::string raw_json_reply(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace sorafuda::testing
