/*
 * Makes a fresh CA and a localhost server certificate that is either good or broken in one chosen
 * way, and writes them as PEM files for a test server and its client. The flaw decides the leaf's
 * validity times and who signs it. The CA goes into ca.pem whatever the flaw, so a refusal comes
 * from the leaf or its chain, not from a missing CA.
 */
#include "tests/service/odd_certificates.h"

#include "server/throwaway_ca/throwaway_ca.h"

#include <optional>
#include <string>
#include <vector>

namespace sorafuda::testing {

namespace {

using server::CertificateContents;
using server::Issuer;

constexpr long HOUR = 60L * 60;
constexpr long DAY = 24 * HOUR;

// Times are seconds from now: -3600 to 86400 makes the CA valid already and for a day more.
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
    const server::Key ca_key = server::make_key();
    const server::Certificate ca =
        server::make_certificate(ca_contents("Odd test CA"), ca_key.get(), std::nullopt);
    // Issuer holds bare pointers, so ca and ca_key must outlive each signing below.
    const Issuer trusted{ca.get(), ca_key.get()};

    const server::Key key = server::make_key();
    server::Certificate leaf;
    server::Certificate middle;
    server::Key middle_key;
    switch (flaw) {
        case CertificateFlaw::none:
            leaf = server::make_certificate(leaf_contents("localhost"), key.get(), trusted);
            break;
        case CertificateFlaw::expired:
            // Runs from -172800 to -3600 seconds, so it is already over.
            leaf = server::make_certificate(leaf_contents("localhost", -2 * DAY, -HOUR), key.get(),
                                            trusted);
            break;
        case CertificateFlaw::not_yet_valid:
            leaf = server::make_certificate(leaf_contents("localhost", DAY, 2 * DAY), key.get(),
                                            trusted);
            break;
        case CertificateFlaw::self_signed:
            leaf = server::make_certificate(leaf_contents("localhost"), key.get(), std::nullopt);
            break;
        case CertificateFlaw::issued_by_leaf:
            middle_key = server::make_key();
            // Built from leaf contents, so is_ca is false: its signatures hold, but it has no
            // right to issue.
            middle = server::make_certificate(leaf_contents("Not a CA"), middle_key.get(), trusted);
            leaf = server::make_certificate(leaf_contents("localhost"), key.get(),
                                            Issuer{middle.get(), middle_key.get()});
            break;
    }

    std::filesystem::create_directories(dir);
    const ServerCertificate files{dir / "server.pem", dir / "server.key", dir / "ca.pem"};
    server::write_certificates(files.trusted_ca, {ca.get()});
    // The server sends what it holds: the leaf, then the certificate that signed it.
    std::vector<const X509*> chain{leaf.get()};
    // Set for issued_by_leaf alone; the other flaws send just the leaf.
    if (middle) {
        chain.push_back(middle.get());
    }
    server::write_certificates(files.cert, chain);
    server::write_private_key(files.key, key.get());
    return files;
}

}  // namespace sorafuda::testing
