#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorafuda::server {

struct CertificateFiles {
    std::filesystem::path ca_cert;      // PEM certificate of the CA that signed server_cert
    std::filesystem::path server_cert;  // PEM certificate for the server
    std::filesystem::path server_key;   // PEM private key of server_cert (file mode 0600)
};

// Makes a fresh CA and a server certificate signed by it whose subjectAltName holds
// `names`: entries that parse as an IPv4/IPv6 literal become IP SANs, all others DNS SANs.
// Writes ca.pem, server.pem and server.key into `dir` (created if missing). Throws
// std::runtime_error with a readable message on any failure.
//
// The CA's private key never leaves memory, so nothing else can ever be signed by that CA.
CertificateFiles make_throwaway_certificates(const std::filesystem::path& dir,
                                             const std::vector<std::string>& names);

// The pieces make_throwaway_certificates is made of, for certificates of other shapes. Each
// throws std::runtime_error as it does.

struct KeyFree {
    void operator()(EVP_PKEY* key) const;
};
struct CertificateFree {
    void operator()(X509* certificate) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// A fresh P-256 key.
Key make_key();

struct CertificateContents {
    std::string common_name;
    // Seconds from now, either way: a window wholly in the past or the future gives a
    // certificate that has expired or is not valid yet.
    long valid_from = 0;
    long valid_until = 0;
    bool is_ca = false;
    // The subjectAltName entries, read as for make_throwaway_certificates; none leaves it out.
    std::vector<std::string> names;
};

// The certificate and key that sign another.
struct Issuer {
    X509* certificate;
    EVP_PKEY* key;
};

// A certificate for `key` with `contents`, signed by `issuer`; with no issuer it names and
// signs itself.
Certificate make_certificate(const CertificateContents& contents, EVP_PKEY* key,
                             std::optional<Issuer> issuer);

// PEM files: certificates one after another, readable by everyone; a private key, readable
// by its owner only.
void write_certificates(const std::filesystem::path& path, const std::vector<const X509*>& chain);
void write_private_key(const std::filesystem::path& path, const EVP_PKEY* key);

}  // namespace sorafuda::server
