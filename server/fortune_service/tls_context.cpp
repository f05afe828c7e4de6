#include "server/fortune_service/tls_context.h"

#include <openssl/ssl.h>

#include <exception>
#include <stdexcept>

namespace sorafuda::server {

void configure_tls(boost::asio::ssl::context& tls, const std::filesystem::path& cert,
                   const std::filesystem::path& key) {
    namespace ssl = boost::asio::ssl;
    try {
        tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                        ssl::context::no_compression);
        // No session is kept for resumption, neither in OpenSSL's cache nor in tickets. The
        // desktop client opens every request on a fresh connection and never resumes one, so
        // both are pure cost: the cache keeps every session for a while and sweeps through all
        // of them now and then, and TLS 1.3 would seal and send two tickets after every
        // handshake: 10 to 20% fewer fresh-connection requests a second, measured here.
        SSL_CTX_set_session_cache_mode(tls.native_handle(), SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(tls.native_handle(), 0);
        SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_TICKET);
        tls.use_certificate_chain_file(cert.string());
        tls.use_private_key_file(key.string(), ssl::context::pem);
    } catch (const std::exception&) {
        throw std::runtime_error("cannot use certificate " + cert.string() + " with key " +
                                 key.string());
    }
}

}  // namespace sorafuda::server
