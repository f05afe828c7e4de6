#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace sorafuda::testing {

struct RawTlsOptions {
    // Off, as on a socket nobody configured: writes wait on Nagle's algorithm.
    bool no_delay = false;
};

struct RawTlsResult {
    // Everything the service sent, until it closed.
    std::string reply;
    // Whether the service ended with a TLS close_notify, as after a reply that ends the
    // connection; a connection cut by a deadline just closes.
    bool closed_with_notify = false;
    // From the end of the handshake to the end of the reply.
    std::chrono::steady_clock::duration answered_after{};
};

// Sends `request` byte for byte, in one write, over a verified TLS connection to
// 127.0.0.1:`port` and reads everything that comes back until the service closes. For
// requests no HTTP client will write, such as a POST without Content-Length.
inline RawTlsResult raw_tls_session(int port, const std::filesystem::path& ca,
                                    const std::string& request, RawTlsOptions options = {}) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                                &SSL_CTX_free);
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), ca.c_str(), nullptr) != 1) {
        throw std::runtime_error("raw TLS: cannot load " + ca.string());
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

    struct Socket {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ~Socket() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } owned;
    const int fd = owned.fd;
    if (fd < 0) {
        throw std::runtime_error("raw TLS: no socket");
    }
    const int on = 1;
    if (options.no_delay) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("raw TLS: cannot connect to port " + std::to_string(port));
    }

    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) != 1) {
        throw std::runtime_error("raw TLS: handshake with port " + std::to_string(port) +
                                 " failed");
    }
    const auto handshaken = std::chrono::steady_clock::now();
    std::size_t written = 0;
    if (SSL_write_ex(ssl.get(), request.data(), request.size(), &written) != 1 ||
        written != request.size()) {
        throw std::runtime_error("raw TLS: write failed");
    }
    RawTlsResult result;
    char chunk[4096];
    std::size_t got = 0;
    while (SSL_read_ex(ssl.get(), chunk, sizeof chunk, &got) == 1) {
        result.reply.append(chunk, got);
    }
    result.answered_after = std::chrono::steady_clock::now() - handshaken;
    result.closed_with_notify = (SSL_get_shutdown(ssl.get()) & SSL_RECEIVED_SHUTDOWN) != 0;
    return result;
}

// The same, for callers that want only the bytes.
inline std::string raw_tls_exchange(int port, const std::filesystem::path& ca,
                                    const std::string& request) {
    return raw_tls_session(port, ca, request).reply;
}

}  // namespace sorafuda::testing
