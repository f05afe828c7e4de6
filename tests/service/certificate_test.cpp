#include "server/throwaway_ca/temporary_directory.h"
#include "tests/service/draw_outcome.h"
#include "tests/service/odd_certificates.h"
#include "tests/support/point_client.h"
#include "tests/support/scripted_fortune_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

// The client speaks only to a server whose certificate it can verify, for the
// name it asked for, against the certificates it trusts now.
namespace sorafuda::testing {
namespace {

TEST(CertificateTest, ServerThatCannotBeVerifiedIsNeverSpokenTo) {
    const TestHttpsServer other;  // a CA of its own
    const struct {
        const char* name;
        CertificateFlaw flaw;
        // A certificate that names localhost alone, asked for as 127.0.0.1.
        bool for_another_name;
        bool trust_another_ca;
        bool drawn;
    } cases[] = {
        // The same maker with no flaw gives a server that the client accepts, so
        // each refusal below is the flaw's doing.
        {"no flaw", CertificateFlaw::none, false, false, true},
        {"issued by a CA the client does not trust", CertificateFlaw::none, false, true, false},
        {"for another host name", CertificateFlaw::none, true, false, false},
        {"expired", CertificateFlaw::expired, false, false, false},
        {"not yet valid", CertificateFlaw::not_yet_valid, false, false, false},
        {"self-signed", CertificateFlaw::self_signed, false, false, false},
        {"issued by a certificate that is no CA", CertificateFlaw::issued_by_leaf, false, false,
         false},
    };
    for (const auto& c : cases) {
        const server::TemporaryDirectory dir{"sorafuda-odd"};
        const auto odd =
            c.for_another_name
                ? std::make_unique<TestHttpsServer>(std::vector<std::string>{"localhost"})
                : std::make_unique<TestHttpsServer>(make_odd_certificate(dir.path(), c.flaw));
        odd->handle(scripted_good_service());
        point_client_at(odd->base_url(c.for_another_name ? "127.0.0.1" : "localhost"),
                        c.trust_another_ca ? other.ca_file() : odd->ca_file());

        const DrawOutcome outcome = timed_draw();

        if (c.drawn) {
            EXPECT_TRUE(outcome.reply) << c.name << ::testing::PrintToString(outcome.lines);
            EXPECT_EQ(odd->requests().size(), 3u) << c.name;
            continue;
        }
        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, {"OTP取得失敗: *"}, c.name);
        EXPECT_FALSE(outcome.lines.empty()) << c.name;
        if (!outcome.lines.empty()) {
            EXPECT_NE(outcome.lines[0].find("certificate"), std::string::npos)
                << c.name << ": " << outcome.lines[0];
        }
        EXPECT_TRUE(odd->requests().empty()) << c.name;
    }
}

// The trusted certificates are read once and kept, so a CA file rewritten in
// place must still be the one that decides, in either direction.
TEST(CertificateTest, TrustFollowsACaFileRewrittenInPlace) {
    TestHttpsServer server;
    server.handle(scripted_good_service());
    const TestHttpsServer other;
    const server::TemporaryDirectory dir{"sorafuda-ca"};
    const std::filesystem::path bundle = dir.path() / "ca.pem";
    const auto trust = [&](const TestHttpsServer& source) {
        std::ifstream from(source.ca_file(), std::ios::binary);
        std::ofstream to(bundle, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
    };
    point_client_at(server.base_url(), bundle);
    const struct {
        const char* name;
        const TestHttpsServer& trusted;
        bool drawn;
    } steps[] = {
        {"the server's own CA", server, true},
        {"another CA written over it", other, false},
        {"the server's CA written back", server, true},
    };
    for (const auto& step : steps) {
        trust(step.trusted);
        const DrawOutcome outcome = timed_draw();
        EXPECT_EQ(outcome.reply.has_value(), step.drawn) << step.name;
        if (!step.drawn) {
            expect_lines(outcome.lines, {"OTP取得失敗: *"}, step.name);
        }
    }
}

}  // namespace
}  // namespace sorafuda::testing
