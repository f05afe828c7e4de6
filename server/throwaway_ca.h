#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sorafuda::tls {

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

}  // namespace sorafuda::tls
