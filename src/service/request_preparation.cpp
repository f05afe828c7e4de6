#include "src/service/request_preparation.h"

#include "src/service/libcurl_start.h"
#include "src/service/trust_store.h"

#include <openssl/ssl.h>

namespace sorafuda {

namespace {

// libcurl makes a TLS context of its own for every connection, and the first
// context of the process is where OpenSSL 3 looks up each cipher, digest and
// key exchange its providers offer: about 2 ms of the first request's, which a
// context made and dropped here takes on instead.
void fetch_tls_algorithms() {
    static const bool fetched = [] {
        SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
        return true;
    }();
    static_cast<void>(fetched);
}

}  // namespace

void prepare_requests() {
    if (!start_libcurl()) {
        return;
    }
    // The store is cached for the requests to come; this reference to it goes.
    shared_trust_store();
    fetch_tls_algorithms();
}

}  // namespace sorafuda
