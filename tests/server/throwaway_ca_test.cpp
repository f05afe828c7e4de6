/*
 * Checks what make_throwaway_certificates writes by loading the files back with OpenSSL and
 * judging them as a verifying peer would. Tests read a certificate from its PEM file, then either
 * inspect it directly or run it through chain verification and compare the resulting error code.
 * The fixture issues a new CA and server certificate for each test, so these tests share no files.
 * The last two tests do without it: one assembles certificates from the lower-level make_key and
 * make_certificate, the other passes input that must throw.
 */
#include "server/throwaway_ca/throwaway_ca.h"
#include "server/throwaway_ca/temporary_directory.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

using namespace sorafuda::server;

struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
// Frees only the stack, not the certificates on it: verify_against pushes pointers that its caller
// still owns.
struct StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
using X509Ptr = sorafuda::server::Certificate;

// Throws when the file cannot be opened, but returns null when it opens and holds no readable
// certificate. Only the first certificate in the file is read.
X509Ptr read_certificate(const std::filesystem::path& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Full chain verification as a TLS client does it: trust anchor, validity, CA flags and the
// serverAuth purpose. `sent` is what a server sends along with its own certificate.
int verify_against(const std::filesystem::path& ca_file, X509* server,
                   const std::vector<X509*>& sent = {}) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    const X509Ptr ca = read_certificate(ca_file);
    // The store takes a reference of its own, so ca is still released here as usual.
    X509_STORE_add_cert(store.get(), ca.get());
    std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
    for (X509* cert : sent) {
        sk_X509_push(chain.get(), cert);
    }
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    // Certificates in chain are untrusted: they can help build a path from server, but the path
    // must still end at the CA in the store.
    X509_STORE_CTX_init(ctx.get(), store.get(), server, chain.get());
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    if (X509_verify_cert(ctx.get()) == 1) {
        return X509_V_OK;
    }
    return X509_STORE_CTX_get_error(ctx.get());
}

class ThrowawayCa : public ::testing::Test {
  protected:
    // Must stay declared before files_, whose initializer uses its path; members are initialized
    // in declaration order.
    TemporaryDirectory dir_{"sorafuda-test"};
    const CertificateFiles files_ = make_throwaway_certificates(
        dir_.path() / "tls", {"localhost", "127.0.0.1", "::1", "fortune.test"});
};

TEST_F(ThrowawayCa, ServerCertificateChainsToItsCaForServerUse) {
    const X509Ptr server = read_certificate(files_.server_cert);
    ASSERT_TRUE(server);
    EXPECT_EQ(verify_against(files_.ca_cert, server.get()), X509_V_OK);

    const X509Ptr ca = read_certificate(files_.ca_cert);
    // X509_check_ca gives 0 for a certificate that is no CA and several different positive values
    // for one that is, hence the comparison with 0 and not with 1.
    EXPECT_GT(X509_check_ca(ca.get()), 0);
    EXPECT_EQ(X509_check_ca(server.get()), 0) << "a leaked server key must not sign certificates";
}

TEST_F(ThrowawayCa, SubjectAltNamesSplitIntoIpAndDnsEntries) {
    const X509Ptr server = read_certificate(files_.server_cert);
    ASSERT_TRUE(server);
    struct Case {
        const char* name;
        bool as_ip;
        bool matches;
    };
    const Case cases[] = {
        {"localhost", false, true},  {"fortune.test", false, true}, {"127.0.0.1", true, true},
        {"::1", true, true},         {"other.test", false, false},  {"127.0.0.2", true, false},
        {"127.0.0.1", false, false},  // an IP literal must not be a DNS name as well
    };
    for (const Case& c : cases) {
        // Both checks return 1 on a match, 0 on a mismatch and a negative value on error, so
        // comparing with 1 keeps an error from counting as a match. As the certificate has DNS
        // entries, X509_check_host does not fall back to its common name.
        const int result = c.as_ip ? X509_check_ip_asc(server.get(), c.name, 0)
                                   : X509_check_host(server.get(), c.name, 0, 0, nullptr);
        EXPECT_EQ(result == 1, c.matches) << c.name << (c.as_ip ? " as IP" : " as DNS");
    }
}

TEST_F(ThrowawayCa, KeyBelongsToTheCertificateAndOnlyTheOwnerCanReadIt) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(files_.server_key.c_str(), "r"),
                                                  &BIO_free);
    ASSERT_TRUE(bio);
    sorafuda::server::Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    const X509Ptr server = read_certificate(files_.server_cert);
    EXPECT_EQ(X509_check_private_key(server.get(), key.get()), 1);

    struct stat info {};
    ASSERT_EQ(::stat(files_.server_key.c_str(), &info), 0);
    // The mask drops the file type bits. The match is exact, so 0640 fails, and so does the
    // stricter 0400.
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(ThrowawayCa, ValidityCoversASkewedClockAndTheComingWeeks) {
    const X509Ptr server = read_certificate(files_.server_cert);
    time_t a_bit_ago = std::time(nullptr) - 30 * 60;
    time_t in_four_weeks = std::time(nullptr) + 28 * 24 * 60 * 60;
    // X509_cmp_time returns -1 or 1 for earlier or later and 0 on error, so the strict comparisons
    // also fail on an unreadable time. The certificate must have become valid over 1800 seconds
    // ago and must last beyond 2,419,200 seconds from now.
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(server.get()), &a_bit_ago), 0);
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(server.get()), &in_four_weeks), 0);
}

TEST_F(ThrowawayCa, EachCallMakesAnIndependentCa) {
    const CertificateFiles other =
        make_throwaway_certificates(dir_.path() / "other", {"localhost"});
    const X509Ptr other_server = read_certificate(other.server_cert);
    EXPECT_NE(verify_against(files_.ca_cert, other_server.get()), X509_V_OK);
    // The same certificate passes under its own CA, which shows that the refusal above comes from
    // the choice of CA and not from a broken certificate.
    EXPECT_EQ(verify_against(other.ca_cert, other_server.get()), X509_V_OK);
}

// The pieces the throwaway CA is made of also make what it never would: a client refuses each
// such certificate for its own fault, not for some other.
TEST(ThrowawayCaPieces, OddCertificatesFailForTheirOwnFault) {
    TemporaryDirectory dir{"sorafuda-test"};
    const auto ca_file = dir.path() / "ca.pem";
    const Key ca_key = make_key();
    const Certificate ca = make_certificate({.common_name = "Test CA",
                                             .valid_from = -60,
                                             .valid_until = 3600,
                                             .is_ca = true,
                                             .names = {}},
                                            ca_key.get(), std::nullopt);
    write_certificates(ca_file, {ca.get()});
    const Issuer trusted{ca.get(), ca_key.get()};

    // Both times are offsets from the present: -60 to 3600 spans now, -7200 to -3600 is wholly
    // past, and 3600 to 7200 is wholly ahead.
    const auto leaf = [](long valid_from, long valid_until) {
        return CertificateContents{.common_name = "localhost",
                                   .valid_from = valid_from,
                                   .valid_until = valid_until,
                                   .is_ca = false,
                                   .names = {"localhost"}};
    };
    // This certificate is valid and issued by the trusted CA; it merely lacks the CA flag. A chain
    // through it is therefore complete up to the anchor, and X509_V_ERR_INVALID_CA is the error
    // left to find.
    const Key not_a_ca_key = make_key();
    const Certificate not_a_ca = make_certificate(leaf(-60, 3600), not_a_ca_key.get(), trusted);

    struct Case {
        const char* what;
        CertificateContents contents;
        std::optional<Issuer> issuer;
        int error;
    };
    const Case cases[] = {
        {"good", leaf(-60, 3600), trusted, X509_V_OK},
        {"expired", leaf(-7200, -3600), trusted, X509_V_ERR_CERT_HAS_EXPIRED},
        {"not yet valid", leaf(3600, 7200), trusted, X509_V_ERR_CERT_NOT_YET_VALID},
        {"self-signed", leaf(-60, 3600), std::nullopt, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"signed by no CA", leaf(-60, 3600), Issuer{not_a_ca.get(), not_a_ca_key.get()},
         X509_V_ERR_INVALID_CA},
    };
    const Key key = make_key();
    for (const Case& c : cases) {
        const Certificate server = make_certificate(c.contents, key.get(), c.issuer);
        // not_a_ca is sent in every case, though only the last needs it: without it the verifier
        // could not find that leaf's issuer and would report a missing issuer instead of an
        // invalid CA.
        const int error = verify_against(ca_file, server.get(), {not_a_ca.get()});
        EXPECT_EQ(error, c.error) << c.what << ": " << X509_verify_cert_error_string(error);
    }
}

TEST(ThrowawayCaErrors, RefusesWhatCannotMakeAUsableCertificate) {
    TemporaryDirectory dir{"sorafuda-test"};
    const auto not_a_dir = dir.path() / "file";
    std::ofstream(not_a_dir) << "x";
    struct Case {
        const char* what;
        std::filesystem::path dir;
        std::vector<std::string> names;
    };
    // Each row has one thing wrong: the first two pair bad names with a usable directory, the last
    // two a good name with a path that cannot become a directory because a regular file is in the
    // way.
    const Case cases[] = {
        {"no names", dir.path() / "a", {}},
        {"empty name", dir.path() / "b", {"localhost", ""}},
        {"directory is a file", not_a_dir, {"localhost"}},
        {"directory below a file", not_a_dir / "sub", {"localhost"}},
    };
    for (const Case& c : cases) {
        // EXPECT_THROW also accepts derived types, so a std::filesystem::filesystem_error would
        // satisfy it too.
        EXPECT_THROW(make_throwaway_certificates(c.dir, c.names), std::runtime_error) << c.what;
    }
}

}  // namespace
