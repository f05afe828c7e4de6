#pragma once

#include "tests/support/test_https_server.h"

#include <filesystem>

namespace sorafuda::testing {

// What is wrong with a server certificate made by make_odd_certificate.
enum class CertificateFlaw {
    none,           // a leaf for localhost and 127.0.0.1 signed by the trusted CA
    expired,        // its validity ended an hour ago
    not_yet_valid,  // its validity starts in a day
    self_signed,    // it signs itself; the trusted CA has never seen it
    issued_by_leaf  // signed by a certificate that the trusted CA made, but not as a CA
};

// Writes a CA and a server certificate with `flaw` into `dir`. The client is to
// trust the CA; every flaw but none must make it refuse the server.
ServerCertificate make_odd_certificate(const std::filesystem::path& dir, CertificateFlaw flaw);

}  // namespace sorafuda::testing
