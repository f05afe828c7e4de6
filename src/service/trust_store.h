#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <variant>

namespace sorafuda {

struct TrustStoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// One reference to a certificate store; the store goes when its last one does.
using TrustStore = std::unique_ptr<X509_STORE, TrustStoreDeleter>;

// The certificates a request trusts: those of CA_BUNDLE, or libcurl's default
// system store when it is empty. Parsing a bundle the size of the system's
// costs OpenSSL 3 several times what the rest of a loopback request does, so
// it is done on the first call and again only when the file changes; each
// caller gets its own reference to a store that is never modified once built.
// Gives the reason when the certificates cannot be read. Callable from any
// thread once start_libcurl() has held.
std::variant<TrustStore, std::string> shared_trust_store();

}  // namespace sorafuda
