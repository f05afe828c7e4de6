#include "tests/service/odd_certificates.h"

#include "throwaway_ca.h"

#include <optional>
#include <string>
#include <vector>

namespace sorafuda::testing {

namespace {

using tls::CertificateContents;
using tls::Issuer;

constexpr long HOUR = 60L * 60;
constexpr long DAY = 24 * HOUR;

CertificateContents ca_contents(const char* common_name) {
    return {.common_name = common_name,
            .valid_from = -HOUR,
            .valid_until = DAY,
            .is_ca = true,
            .names = {}};
}

CertificateContents leaf_contents(const char* common_name, long valid_from = -HOUR,
                                  long valid_until = DAY) {
    return {.common_name = common_name,
            .valid_from = valid_from,
            .valid_until = valid_until,
            .is_ca = false,
            .names = {"localhost", "127.0.0.1"}};
}

}  // namespace

ServerCertificate make_odd_certificate(const std::filesystem::path& dir, CertificateFlaw flaw) {
    const tls::Key ca_key = tls::make_key();
    const tls::Certificate ca =
        tls::make_certificate(ca_contents("Odd test CA"), ca_key.get(), std::nullopt);
    const Issuer trusted{ca.get(), ca_key.get()};

    const tls::Key key = tls::make_key();
    tls::Certificate leaf;
    tls::Certificate middle;
    tls::Key middle_key;
    switch (flaw) {
        case CertificateFlaw::none:
            leaf = tls::make_certificate(leaf_contents("localhost"), key.get(), trusted);
            break;
        case CertificateFlaw::expired:
            leaf = tls::make_certificate(leaf_contents("localhost", -2 * DAY, -HOUR), key.get(),
                                         trusted);
            break;
        case CertificateFlaw::not_yet_valid:
            leaf =
                tls::make_certificate(leaf_contents("localhost", DAY, 2 * DAY), key.get(), trusted);
            break;
        case CertificateFlaw::self_signed:
            leaf = tls::make_certificate(leaf_contents("localhost"), key.get(), std::nullopt);
            break;
        case CertificateFlaw::issued_by_leaf:
            middle_key = tls::make_key();
            middle = tls::make_certificate(leaf_contents("Not a CA"), middle_key.get(), trusted);
            leaf = tls::make_certificate(leaf_contents("localhost"), key.get(),
                                         Issuer{middle.get(), middle_key.get()});
            break;
    }

    std::filesystem::create_directories(dir);
    const ServerCertificate files{dir / "server.pem", dir / "server.key", dir / "ca.pem"};
    tls::write_certificates(files.trusted_ca, {ca.get()});
    // The server sends what it holds: the leaf, then the certificate that signed it.
    std::vector<const X509*> chain{leaf.get()};
    if (middle) {
        chain.push_back(middle.get());
    }
    tls::write_certificates(files.cert, chain);
    tls::write_private_key(files.key, key.get());
    return files;
}

}  // namespace sorafuda::testing
