/*
 * Runs the client against a scripted HTTPS server on loopback and checks the exchange from both
 * ends: the requests the server recorded, and what the draw returned and printed. Except for one
 * test that calls verify_otp directly, a test scripts its server or address, calls timed_draw, and
 * then inspects the outcome. The client's target is set by point_client_at, so that call has to
 * come before the draw. Tables that inspect recorded requests start a server per row, so the
 * record holds one draw; tables that look at replies alone reuse the fixture's server and swap its
 * handler.
 */
#include "src/core/limits.h"
#include "tests/service/draw_outcome.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/point_client.h"
#include "tests/support/scripted_fortune_service.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

// The exchange of a draw as the service sees it, and each way a reply can fail it.
namespace sorafuda::testing {
namespace {

// Fixes status 200 for the two OTP steps, so callers vary just their bodies, while the fortune is
// a whole Handler whose status and body the caller picks. A test that needs another status or
// header in an OTP step has to build its own by_path table.
Handler exchange(const std::string& otp_reply, const std::string& verify_reply, Handler fortune) {
    return by_path({{GENERATE, reply_with(200, otp_reply)},
                    {VERIFY, reply_with(200, verify_reply)},
                    {OMIKUJI, std::move(fortune)}});
}

// GoogleTest builds a new fixture per test, and members are constructed before SetUp, so the
// server is already there when the client is pointed at it. A test may call point_client_at again
// to send its later draws elsewhere.
class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override { point_client_at(server); }

    TestHttpsServer server;
};

TEST_F(ClientTest, DrawSendsTheExactExchangeOnFreshConnections) {
    server.handle(by_path({{GENERATE,
                            [](const httplib::Request&, httplib::Response& response) {
                                // Offers a cookie in the first reply so that the two later
                                // requests would have something to send back. Without it, the
                                // empty-cookie checks below would hold even for a client that
                                // stores cookies.
                                response.set_header("Set-Cookie", "session=abc; Path=/");
                                response.set_content(GOOD_OTP, "application/json");
                            }},
                           {VERIFY, reply_with(200, PASSED)},
                           {OMIKUJI, reply_with(200, FORTUNE)}}));

    const DrawOutcome outcome = timed_draw();

    // ASSERT rather than EXPECT, because the next line dereferences the optional; the size check
    // below likewise guards the indexing of seen[0] to seen[2].
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ(*outcome.reply, Json::parse(FORTUNE));
    EXPECT_TRUE(outcome.lines.empty());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, GENERATE);
    // Compared as text, not as decoded JSON, so key order and the space after each colon and comma
    // are part of what is checked. The verify body below appends the otp member last, with quotes
    // because GOOD_OTP's value came as a string.
    EXPECT_EQ(seen[0].body, R"({"appName": "sorafuda_app", "userId": "omikuji_user_otp_042"})");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].path, VERIFY);
    EXPECT_EQ(seen[1].body,
              R"({"appName": "sorafuda_app", "userId": "omikuji_user_otp_042", "otp": "123456"})");
    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_EQ(seen[2].path, OMIKUJI);
    EXPECT_EQ(seen[2].body, "");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[1].content_type, "application/json");
    EXPECT_EQ(seen[2].content_type, "");
    for (const auto& request : seen) {
        EXPECT_EQ(request.cookie, "") << request.path;
    }
    // A connection reused for two requests would show the same client port twice, and the set
    // would shrink from three entries to two.
    const std::set<int> ports{seen[0].remote_port, seen[1].remote_port, seen[2].remote_port};
    EXPECT_EQ(ports.size(), 3u) << "each request must open a connection of its own";
}

TEST_F(ClientTest, VerifyEchoesTheOtpWithItsKindInPureAscii) {
    const struct {
        const char* otp_reply;
        const char* echoed;
    } cases[] = {
        {R"({"otp": 123456})", "123456"},
        {R"({"otp": "007"})", R"("007")"},
        // A number goes back as the very text it came in, whatever a double
        // or a 64-bit integer would make of it.
        {R"({"otp": 2.50})", "2.50"},
        {R"({"otp": 123456789012345678901234})", "123456789012345678901234"},
        {R"({"otp": 9223372036854775807})", "9223372036854775807"},
        {R"({"otp": -9223372036854775808})", "-9223372036854775808"},
        {R"({"otp": -9223372036854775809})", "-9223372036854775809"},
        {R"({"otp": 18446744073709551615})", "18446744073709551615"},
        {R"({"otp": 18446744073709551616})", "18446744073709551616"},
        {R"({"otp": -42})", "-42"},
        {R"({"otp": -0.000100})", "-0.000100"},
        {R"({"otp": 1E+3})", "1E+3"},
        {R"({"otp": 12.5e-0})", "12.5e-0"},
        {R"({"otp": 1e308})", "1e308"},
        {R"({"otp":1.10,"x":{"otp":9.90}})", "1.10"},
        {R"({"otp": 1.50, "otp": 2.250})", "2.250"},
        {R"({"otp": true})", "true"},
        {R"({"otp": "ワン"})", R"("\u30ef\u30f3")"},
        {R"({"otp": "😀"})", R"("\ud83d\ude00")"},
        {R"({"otp": "a\"b\\c\n\u007f"})", R"("a\"b\\c\n\u007f")"},
        {R"({"otp": ["x", {"k": "é"}]})", R"(["x", {"k": "\u00e9"}])"},
    };
    for (const auto& c : cases) {
        // A server of its own makes seen[1] this row's verify request; on a shared one it could be
        // an earlier row's.
        TestHttpsServer fresh;
        point_client_at(fresh);
        fresh.handle(exchange(c.otp_reply, PASSED, reply_with(200, FORTUNE)));
        EXPECT_TRUE(timed_draw().reply) << c.otp_reply;
        const auto seen = fresh.requests();
        EXPECT_GE(seen.size(), 2u) << c.otp_reply;
        // Guards the index below. The shortfall has already been reported by the EXPECT above, and
        // continuing lets the remaining rows run where an ASSERT would end the test.
        if (seen.size() < 2) {
            continue;
        }
        EXPECT_EQ(seen[1].body, std::string(R"({"appName": "sorafuda_app", "userId": )"
                                            R"("omikuji_user_otp_042", "otp": )") +
                                    c.echoed + "}")
            << c.otp_reply;
    }
}

// Rows follow the order of the exchange, and a failure at one step must keep the later steps from
// being requested. A falsy otp (empty string, 0, false, null or absent) counts as a failed
// generate step even though the reply itself decodes.
TEST_F(ClientTest, EachFailureWritesItsLineAndStopsTheExchange) {
    const struct {
        const char* name;
        // Handlers for the three steps. A nullptr marks a step the draw must not reach, and the
        // comparison of paths is what catches a request made there anyway.
        Handler generate;
        Handler verify;
        Handler fortune;
        // A verify reply with a bad status, or one that is not a JSON object, gives two lines: the
        // cause, then the failed verification. An object whose success is falsy or absent gives
        // the second line alone.
        std::vector<std::string> lines;
        std::vector<std::string> paths;
    } cases[] = {
        {"generate status 500",
         reply_with(500, GOOD_OTP),
         nullptr,
         nullptr,
         {"OTP取得失敗: HTTP status 500"},
         {GENERATE}},
        {"generate not JSON",
         reply_with(200, "<html>"),
         nullptr,
         nullptr,
         {"OTP取得失敗: *"},
         {GENERATE}},
        {"generate empty body",
         reply_with(200, ""),
         nullptr,
         nullptr,
         {"OTP取得失敗: *"},
         {GENERATE}},
        {"generate array",
         reply_with(200, R"(["123456"])"),
         nullptr,
         nullptr,
         {"OTP取得失敗: reply is not a JSON object"},
         {GENERATE}},
        {"otp empty",
         reply_with(200, R"({"otp": ""})"),
         nullptr,
         nullptr,
         {"OTP取得失敗: OTP取得失敗"},
         {GENERATE}},
        {"otp zero",
         reply_with(200, R"({"otp": 0})"),
         nullptr,
         nullptr,
         {"OTP取得失敗: OTP取得失敗"},
         {GENERATE}},
        {"otp false",
         reply_with(200, R"({"otp": false})"),
         nullptr,
         nullptr,
         {"OTP取得失敗: OTP取得失敗"},
         {GENERATE}},
        {"otp null",
         reply_with(200, R"({"otp": null})"),
         nullptr,
         nullptr,
         {"OTP取得失敗: OTP取得失敗"},
         {GENERATE}},
        {"otp beyond what a double holds",
         reply_with(200, R"({"otp": 1e400})"),
         nullptr,
         nullptr,
         {"OTP取得失敗: *"},
         {GENERATE}},
        {"otp absent",
         reply_with(200, R"({"token": "1"})"),
         nullptr,
         nullptr,
         {"OTP取得失敗: OTP取得失敗"},
         {GENERATE}},
        {"verify status 503",
         reply_with(200, GOOD_OTP),
         reply_with(503, PASSED),
         nullptr,
         {"OTP認証失敗: HTTP status 503", "OTP検証失敗"},
         {GENERATE, VERIFY}},
        {"verify not JSON",
         reply_with(200, GOOD_OTP),
         reply_with(200, "yes"),
         nullptr,
         {"OTP認証失敗: *", "OTP検証失敗"},
         {GENERATE, VERIFY}},
        {"verify not an object",
         reply_with(200, GOOD_OTP),
         reply_with(200, "true"),
         nullptr,
         {"OTP認証失敗: reply is not a JSON object", "OTP検証失敗"},
         {GENERATE, VERIFY}},
        {"verify empty object",
         reply_with(200, GOOD_OTP),
         reply_with(200, "{}"),
         nullptr,
         {"OTP検証失敗"},
         {GENERATE, VERIFY}},
        {"verify success false",
         reply_with(200, GOOD_OTP),
         reply_with(200, R"({"success": false})"),
         nullptr,
         {"OTP検証失敗"},
         {GENERATE, VERIFY}},
        {"verify success zero",
         reply_with(200, GOOD_OTP),
         reply_with(200, R"({"success": 0})"),
         nullptr,
         {"OTP検証失敗"},
         {GENERATE, VERIFY}},
        {"verify success empty string",
         reply_with(200, GOOD_OTP),
         reply_with(200, R"({"success": ""})"),
         nullptr,
         {"OTP検証失敗"},
         {GENERATE, VERIFY}},
        {"fortune status 404",
         reply_with(200, GOOD_OTP),
         reply_with(200, PASSED),
         reply_with(404, FORTUNE),
         {"取得失敗: HTTP status 404"},
         {GENERATE, VERIFY, OMIKUJI}},
        {"fortune empty body",
         reply_with(200, GOOD_OTP),
         reply_with(200, PASSED),
         reply_with(200, ""),
         {"取得失敗: *"},
         {GENERATE, VERIFY, OMIKUJI}},
        {"fortune too deep",
         reply_with(200, GOOD_OTP),
         reply_with(200, PASSED),
         reply_with(200, std::string(limits::MAX_JSON_DEPTH + 1, '[') +
                             std::string(limits::MAX_JSON_DEPTH + 1, ']')),
         {"取得失敗: *"},
         {GENERATE, VERIFY, OMIKUJI}},
        {"fortune too large",
         reply_with(200, GOOD_OTP),
         reply_with(200, PASSED),
         reply_with(200, "\"" + std::string(limits::MAX_REPLY_BYTES, 'x') + "\""),
         {"取得失敗: reply larger than*"},
         {GENERATE, VERIFY, OMIKUJI}},
    };
    // The last two rows sit just past their limits: the nested fortune is one level deeper than
    // MAX_JSON_DEPTH, and the large one is MAX_REPLY_BYTES characters plus two quotes, so two
    // bytes over.
    for (const auto& c : cases) {
        TestHttpsServer fresh;
        point_client_at(fresh);
        fresh.handle(by_path({{GENERATE, c.generate}, {VERIFY, c.verify}, {OMIKUJI, c.fortune}}));

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, c.lines, c.name);
        EXPECT_EQ(paths_seen(fresh), c.paths) << c.name;
    }
}

// Guards against the client growing opinions about the fortune: an array, a bare string, a zero
// and even an object with a success member must all come back as decoded, with nothing printed.
TEST_F(ClientTest, AnyDecodedFortuneIsGivenBackUninspected) {
    const char* const fortunes[] = {
        "{}",
        R"(["大吉"])",
        R"("大吉")",
        "0",
        R"({"success": "false"})",
        // Odd but valid: controls and separators in strings, numbers at the ends
        // of what a double holds, characters beyond the BMP.
        R"({"result": "\u0000\u001b[2J\u2028", "message": "a\nb"})",
        R"({"result": 18446744073709551616, "timestamp_unix": -1e308})",
        R"({"result": 1e-320, "comment": "\ud83d\ude00"})",
    };
    for (const char* body : fortunes) {
        // The string "false" is truthy: verification passes.
        server.handle(exchange(GOOD_OTP, R"({"success": "false"})", reply_with(200, body)));
        const DrawOutcome outcome = timed_draw();
        EXPECT_TRUE(outcome.reply) << body;
        if (outcome.reply) {
            // Both sides are decoded values, so this compares content and not spelling. The
            // enclosing check keeps a missing reply from being dereferenced while the loop goes on
            // to the next body.
            EXPECT_EQ(*outcome.reply, Json::parse(body));
        }
        EXPECT_TRUE(outcome.lines.empty()) << body;
    }
}

// Pins verify_otp's own contract: it returns the member with its kind intact, so 2 stays a number
// and "no" a string, and leaves judging truthiness to its caller. An object without the member
// yields false.
TEST_F(ClientTest, VerifyGivesTheSuccessMemberUnchanged) {
    const struct {
        const char* reply;
        Json expected;
    } cases[] = {
        {R"({"success": "no"})", "no"},
        {R"({"success": 2})", 2},
        {R"({"success": [0]})", Json::array({0})},
        {R"({"ok": true})", false},
    };
    for (const auto& c : cases) {
        // One handler serves whatever path is asked for, which is enough here because verify_otp
        // is called without a generate step before it. The OTP passed in is arbitrary, since the
        // scripted answer does not depend on it.
        server.handle(reply_with(200, c.reply));
        EXPECT_EQ(verify_otp(Otp(Json("1"))), c.expected) << c.reply;
    }
}

TEST_F(ClientTest, UnreachableServiceFailsInTheFirstStep) {
    const RefusingPort refusing;
    // The CA file is the fixture server's, so the client has a valid setup and the closed port is
    // what fails. `refusing` stays in scope through the draw because its port is the target.
    point_client_at("https://127.0.0.1:" + std::to_string(refusing.port()), server.ca_file());
    const DrawOutcome outcome = timed_draw();
    EXPECT_FALSE(outcome.reply);
    expect_lines(outcome.lines, {"OTP取得失敗: *"}, "closed port");
}

}  // namespace
}  // namespace sorafuda::testing
