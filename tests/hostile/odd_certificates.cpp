/*
 * Builds a small certificate chain in memory with one chosen flaw and writes it as PEM files for a
 * test server and its client. A fresh CA is made on each call, then a localhost leaf shaped by the
 * flaw, and the files are written only once the certificates exist. A failed step throws, and the
 * owning pointers release what was made.
 */
#include "odd_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace sorafuda::testing {

namespace {

constexpr long HOUR = 60L * 60;
constexpr long DAY = 24 * HOUR;

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using FilePtr = std::unique_ptr<FILE, Deleter<std::fclose>>;

// Callers compare each result with that function's own success value first, as these differ: a
// pointer, exactly 1, or a positive length.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("odd certificate: cannot ") + what);
    }
}

KeyPtr make_key() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "generate a key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext adds a copy, at the end for -1, so the extension made here is still freed here.
    check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, "add an extension");
}

// Both offsets may be negative: {-2 * DAY, -HOUR} is a span of 47 hours that ended an hour ago.
struct Validity {
    long starts;  // seconds from now
    long ends;
};

// With no issuer the certificate names and signs itself.
CertPtr make_cert(const char* common_name, long serial, EVP_PKEY* key, X509* issuer,
                  EVP_PKEY* issuer_key, bool is_ca, Validity validity) {
    CertPtr cert(X509_new());
    check(cert != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1, "make a cert");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "set a serial");
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.starts) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.ends) != nullptr,
          "set the validity");
    // This points into the certificate and must not be freed. The CN has to be in it before the
    // issuer is set, since a self-issued certificate copies this name as its issuer.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                     0) == 1,
          "set the subject");
    check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1,
          "set the issuer");
    check(X509_set_pubkey(cert.get(), key) == 1, "set the public key");
    X509* signer = issuer ? issuer : cert.get();
    if (is_ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // The hash is taken over the subject's public key, so the key must be set by now.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the fields and extensions above. Pass issuer
    // and issuer_key together: with only one, the issuer name and the signature would disagree.
    // Success is the signature's length, not 1.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

FilePtr open_for_writing(const std::filesystem::path& path) {
    FilePtr file(std::fopen(path.c_str(), "w"));
    check(file != nullptr, "create a file");
    return file;
}

}  // namespace

ServerCertificate make_odd_certificate(const std::filesystem::path& dir, CertificateFlaw flaw) {
    constexpr Validity current{-HOUR, DAY};
    const KeyPtr ca_key = make_key();
    const CertPtr ca = make_cert("Odd test CA", 1, ca_key.get(), nullptr, nullptr, true, current);

    const KeyPtr key = make_key();
    CertPtr leaf;
    CertPtr middle;
    KeyPtr middle_key;
    // leaf starts empty and there is no default, so a new flaw needs a case that sets it.
    switch (flaw) {
        case CertificateFlaw::none:
            leaf = make_cert("localhost", 2, key.get(), ca.get(), ca_key.get(), false, current);
            break;
        case CertificateFlaw::expired:
            leaf = make_cert("localhost", 2, key.get(), ca.get(), ca_key.get(), false,
                             {-2 * DAY, -HOUR});
            break;
        case CertificateFlaw::not_yet_valid:
            leaf =
                make_cert("localhost", 2, key.get(), ca.get(), ca_key.get(), false, {DAY, 2 * DAY});
            break;
        case CertificateFlaw::self_signed:
            // The trusted CA is still written, but nothing links this leaf to it.
            leaf = make_cert("localhost", 2, key.get(), nullptr, nullptr, false, current);
            break;
        case CertificateFlaw::issued_by_leaf:
            middle_key = make_key();
            // The signatures hold all the way up to the trusted CA; what is wrong is that this
            // certificate says CA:FALSE and yet signs the leaf.
            middle =
                make_cert("Not a CA", 3, middle_key.get(), ca.get(), ca_key.get(), false, current);
            leaf = make_cert("localhost", 2, key.get(), middle.get(), middle_key.get(), false,
                             current);
            break;
    }

    std::filesystem::create_directories(dir);
    const ServerCertificate files{dir / "server.pem", dir / "server.key", dir / "ca.pem"};
    {
        // Each block closes its file at its end, so the contents are flushed before the paths are
        // returned.
        const FilePtr out = open_for_writing(files.trusted_ca);
        check(PEM_write_X509(out.get(), ca.get()) == 1, "write the CA");
    }
    {
        // The server sends what it holds: the leaf, then the certificate that signed it.
        const FilePtr out = open_for_writing(files.cert);
        check(PEM_write_X509(out.get(), leaf.get()) == 1 &&
                  (!middle || PEM_write_X509(out.get(), middle.get()) == 1),
              "write the server certificate");
    }
    {
        const FilePtr out = open_for_writing(files.key);
        check(
            PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "write the key");
    }
    return files;
}

}  // namespace sorafuda::testing
