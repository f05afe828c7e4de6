#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <variant>

namespace sorafuda {

// The network side of the process. Made once in main, before any thread starts,
// and destroyed after every thread has been joined. It only ignores SIGPIPE up
// front: libcurl and the trusted certificates are set up by the first request, so
// a run that never draws never pays for them at start-up.
class NetworkScope {
  public:
    NetworkScope();
    ~NetworkScope();
    NetworkScope(const NetworkScope&) = delete;
    NetworkScope& operator=(const NetworkScope&) = delete;
};

// Initialises libcurl on the first call in the process; false when it cannot be.
// Callable from any thread while a NetworkScope lives.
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
