/*
 * Draws against local HTTPS servers that answer chosen steps with redirects, and checks both the
 * reply and the lines the draw reports. Handlers installed on a server script its side of the
 * exchange, the client is pointed at that server, and timed_draw runs the generate, verify and
 * fortune steps in turn. The first test moves every step and expects the fortune. The second runs
 * a table of redirects that must fail, then checks that forbidden destinations received no
 * request.
 */
#include "src/core/limits.h"
#include "tests/service/draw_outcome.h"
#include "tests/support/point_client.h"
#include "tests/support/scripted_fortune_service.h"

#include <gtest/gtest.h>

#include <optional>

// Redirects are followed, keeping a POST's method and body where the status says
// so, but only to verified HTTPS and only so far.
namespace sorafuda::testing {
namespace {

class RedirectTest : public ::testing::Test {
  protected:
    void SetUp() override { point_client_at(server); }

    TestHttpsServer server;
};

TEST_F(RedirectTest, EveryStepFollowsItsRedirect) {
    // Each original path only redirects and each moved path only answers, so a fortune can arrive
    // only if all three redirects were followed. Verify uses 308, which obliges the client to
    // repeat the same method and body.
    server.handle(by_path({{GENERATE, redirect(307, "/moved/generate")},
                           {"/moved/generate", reply_with(200, GOOD_OTP)},
                           {VERIFY, redirect(308, "/moved/verify")},
                           {"/moved/verify",
                            [](const httplib::Request& request, httplib::Response& response) {
                                // A redirect that keeps its method keeps its body too.
                                const bool echoed = Json::parse(request.body)["otp"] == "123456";
                                // A verify body with another OTP gets an empty object in place of
                                // PASSED, so the change surfaces as a failed draw below.
                                response.set_content(echoed ? PASSED : "{}", "application/json");
                            }},
                           {OMIKUJI, redirect(302, "/moved/omikuji")},
                           {"/moved/omikuji", reply_with(200, FORTUNE)}}));

    const DrawOutcome outcome = timed_draw();

    // This has to be an ASSERT, because the next check dereferences the optional.
    ASSERT_TRUE(outcome.reply) << ::testing::PrintToString(outcome.lines);
    EXPECT_EQ((*outcome.reply)["result"], "大吉");
}

TEST_F(RedirectTest, RedirectThatLeavesVerifiedHttpsOrNeverEndsFailsTheStep) {
    TestHttpsServer untrusted;  // a CA of its own, not in the client's bundle
    untrusted.handle(scripted_good_service());
    TestHttpsServer localhost_only({"localhost"});
    const std::string plain = "http://localhost:" + std::to_string(server.port()) + OMIKUJI;
    // Every hop of the fortune goes somewhere new, so no loop detection could
    // stop it early.
    const Handler endless = [](const httplib::Request& request, httplib::Response& response) {
        // Generate and verify must succeed, or the draw would end before it reached the endless
        // fortune.
        if (request.path == GENERATE || request.path == VERIFY) {
            scripted_good_service()(request, response);
        } else {
            // The path grows by "/x" on each hop: OMIKUJI, then OMIKUJI/x, then OMIKUJI/x/x.
            redirect(302, request.path + "/x")(request, response);
        }
    };
    const struct {
        const char* name;
        // A reference, because several rows share one server, whose recorded requests carry over
        // from row to row.
        TestHttpsServer& origin;
        Handler service;
        std::vector<std::string> lines;
        // Text the first line must hold, when it must name the cause.
        const char* cause;
        // Requests the origin must have seen, when the count shows the limit.
        std::optional<std::size_t> requests;
    } cases[] = {
        {"loop",
         server,
         scripted_good_service_but(OMIKUJI, redirect(302, OMIKUJI)),
         {"取得失敗: *"},
         nullptr,
         std::nullopt},
        {"to plain http",
         server,
         scripted_good_service_but(OMIKUJI, redirect(302, plain)),
         {"取得失敗: *"},
         nullptr,
         std::nullopt},
        {"to a new place every hop",
         server,
         endless,
         {"取得失敗: *"},
         nullptr,
         2u + 1u + static_cast<std::size_t>(limits::MAX_REDIRECTS)},
        {"verify POST kept by 307 to another port and CA",
         server,
         scripted_good_service_but(VERIFY, redirect(307, untrusted.base_url() + VERIFY)),
         {"OTP認証失敗: *", "OTP検証失敗"},
         "SSL",
         std::nullopt},
        {"fortune to another port and CA",
         server,
         scripted_good_service_but(OMIKUJI, redirect(302, untrusted.base_url() + OMIKUJI)),
         {"取得失敗: *"},
         "SSL",
         std::nullopt},
        {"fortune to an address its certificate does not name",
         localhost_only,
         scripted_good_service_but(
             OMIKUJI, redirect(302, localhost_only.base_url("127.0.0.1") + "/elsewhere")),
         {"取得失敗: *"},
         "SSL",
         std::nullopt},
    };
    for (const auto& c : cases) {
        point_client_at(c.origin);
        c.origin.handle(c.service);
        // Taken before the draw, so that requests from earlier rows on the same server are not
        // counted.
        const std::size_t seen_before = c.origin.requests().size();

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, c.lines, c.name);
        if (c.cause != nullptr) {
            EXPECT_FALSE(outcome.lines.empty()) << c.name;
            // A failed EXPECT does not stop the test, so the index needs its own guard against an
            // empty list.
            if (!outcome.lines.empty()) {
                EXPECT_NE(outcome.lines[0].find(c.cause), std::string::npos) << outcome.lines[0];
            }
        }
        // The expected count is one generate, one verify, the first fortune request and one
        // request for each redirect allowed; with a limit of 5 that would be 8.
        if (c.requests) {
            EXPECT_EQ(c.origin.requests().size() - seen_before, *c.requests) << c.name;
        }
    }
    // Failing is not enough: the request, and the OTP in a redirected verify body, must never
    // reach the other server.
    EXPECT_TRUE(untrusted.requests().empty());
    // This server rightly saw the steps before the redirect, so only the redirect's target can be
    // ruled out.
    for (const auto& request : localhost_only.requests()) {
        EXPECT_NE(request.path, "/elsewhere");
    }
}

}  // namespace
}  // namespace sorafuda::testing
