#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <variant>

namespace sorafuda {

// Sets up libcurl, and has the process ignore SIGPIPE, on the first call in the
// process; false when libcurl cannot be set up. Requests run with
// CURLOPT_NOSIGNAL, so a peer that closes its socket while TLS writes to it must
// not end the process. Callable from any thread: Debian's libcurl is built with
// a thread-safe curl_global_init. Nothing of this is undone: the client library
// stays loaded until the process ends, and OpenSSL frees its own state then.
bool network_ready();

struct TrustedStoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using TrustedStore = std::unique_ptr<X509_STORE, TrustedStoreDeleter>;

// The certificates a request trusts: those of CA_BUNDLE, or libcurl's default
// system store when it is empty. Parsing a bundle the size of the system's
// costs OpenSSL 3 several times what the rest of a loopback request does, so
// it is done on the first call and again only when the file changes; each
// caller gets its own reference to a store that is never modified once built.
// Gives the reason when the certificates cannot be read. Callable from any
// thread once network_ready() has held.
std::variant<TrustedStore, std::string> trusted_certificates();

}  // namespace sorafuda
