/*
 * Makes one blocking request over TLS with OpenSSL and collects the raw reply, headers and all.
 * Setup, handshake and write failures throw, while a read that fails just ends the reply.
 */
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace sorafuda::testing {

// Sends `request` byte for byte over a verified TLS connection to 127.0.0.1:`port` and returns
// everything that comes back until the service closes. For requests no HTTP client will
// write, such as a POST without Content-Length.
inline std::string raw_tls_exchange(int port, const std::filesystem::path& ca,
                                    const std::string& request) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                                &SSL_CTX_free);
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), ca.c_str(), nullptr) != 1) {
        throw std::runtime_error("raw TLS: cannot load " + ca.string());
    }
    // Set before the connection is made, because an SSL object takes its verify mode from the
    // context when it is created.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

    const std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new_ssl_connect(ctx.get()),
                                                            &BIO_free_all);
    SSL* ssl = nullptr;
    BIO_get_ssl(bio.get(), &ssl);
    // Chain checking alone would accept a certificate issued for another address; this must come
    // before the handshake to count.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    const std::string address = "127.0.0.1:" + std::to_string(port);
    BIO_set_conn_hostname(bio.get(), address.c_str());
    if (BIO_do_handshake(bio.get()) <= 0) {
        throw std::runtime_error("raw TLS: handshake with " + address + " failed");
    }
    // The socket exists only once connected, so the ten seconds limit each later wait for data,
    // not the handshake.
    timeval timeout{10, 0};
    ::setsockopt(static_cast<int>(BIO_get_fd(bio.get(), nullptr)), SOL_SOCKET, SO_RCVTIMEO,
                 &timeout, sizeof timeout);

    std::size_t written = 0;
    if (BIO_write_ex(bio.get(), request.data(), request.size(), &written) != 1 ||
        written != request.size()) {
        throw std::runtime_error("raw TLS: write failed");
    }
    std::string reply;
    char chunk[4096];
    std::size_t got = 0;
    // A close and an expired wait both end the loop, so the reply may be empty or partial and
    // callers must check its content.
    while (BIO_read_ex(bio.get(), chunk, sizeof chunk, &got) == 1) {
        reply.append(chunk, got);
    }
    return reply;
}

}  // namespace sorafuda::testing
