/*
 * Runs the client against HTTPS servers started in the test process and checks what it sends, what
 * it gives back and what it writes to stdout. The fixture aims the process-wide settings at a
 * server, a handler scripts that server's replies, and draw() runs the exchange of generate,
 * verify and fortune while capturing its output. The settings must be in place before a draw
 * starts. Tests that compare the requests of several cases start a new server for each, so that
 * one case's requests do not mix with another's.
 */
#include "service/client.h"
#include "service/limits.h"
#include "service/settings.h"
#include "service/user_id.h"
#include "support/test_https_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace sorafuda {
namespace {

using testing::reply_with;
using testing::TestHttpsServer;
using Handler = TestHttpsServer::Handler;

constexpr auto GENERATE = "/api/otp/generate";
constexpr auto VERIFY = "/api/otp/verify";
constexpr auto OMIKUJI = "/api/v2/omikuji";

// Replies that let their step succeed. The failure cases reuse them under a bad status, to show
// that the status alone ends the draw even when the body is good.
const std::string GOOD_OTP = R"({"otp": "123456"})";
const std::string PASSED = R"({"success": true})";
const std::string FORTUNE =
    R"({"result": "大吉", "message": "願い事叶う", "timestamp_unix": 1000})";

// Picks the handler by exact path and answers 404 for a path not listed. The map is moved into the
// returned handler, which therefore owns it and can outlive the call that built it.
Handler by_path(std::map<std::string, Handler> handlers) {
    return [handlers = std::move(handlers)](const httplib::Request& request,
                                            httplib::Response& response) {
        const auto it = handlers.find(request.path);
        if (it == handlers.end()) {
            response.status = 404;
            return;
        }
        it->second(request, response);
    };
}

// The first two steps answer 200 with the given bodies, while the fortune is a whole handler, so
// that a test can give it another status, a redirect or a delay.
Handler exchange(const std::string& otp_reply, const std::string& verify_reply, Handler fortune) {
    return by_path({{GENERATE, reply_with(200, otp_reply)},
                    {VERIFY, reply_with(200, verify_reply)},
                    {OMIKUJI, std::move(fortune)}});
}

// A newline ends a line and does not start another: "a\nb\n" gives two lines and an empty text
// gives none. A blank line in the middle is kept as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

class ClientTest : public ::testing::Test {
  protected:
    // Runs before each test, so a test that changes API_BASE or CA_BUNDLE leaves nothing behind
    // for the next.
    void SetUp() override { point_at(server); }

    // Sets address and CA together: the draw trusts the CA file of the very server it is sent to.
    // User number 42 is the "omikuji_user_otp_042" expected in the request bodies.
    void point_at(const TestHttpsServer& target, const std::string& host = "localhost") {
        API_BASE = target.base_url(host);
        CA_BUNDLE = target.ca_file().string();
        USER_ID = format_user_id(42);
    }

    // Runs a whole draw and gives what it returned with the lines it wrote.
    std::pair<std::optional<Json>, std::vector<std::string>> draw() {
        ::testing::internal::CaptureStdout();
        // The draw must have returned before the captured text is collected, hence the variable.
        // GoogleTest allows one stdout capture at a time, so the one begun above has to be closed
        // before draw() is called again.
        std::optional<Json> reply = fetch_omikuji();
        return {std::move(reply), lines_of(::testing::internal::GetCapturedStdout())};
    }

    std::vector<std::string> paths_seen() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            paths.push_back(request.path);
        }
        return paths;
    }

    // GoogleTest builds a new fixture object for each test, so the server and its list of requests
    // start afresh there, but not between the draws of one test.
    TestHttpsServer server;
};

TEST_F(ClientTest, DrawSendsTheExactExchangeOnFreshConnections) {
    server.handle(by_path({{GENERATE,
                            [](const httplib::Request&, httplib::Response& response) {
                                // Offered so that the cookie check further down means something: a
                                // client that kept cookies between steps would send this one with
                                // verify or the fortune request.
                                response.set_header("Set-Cookie", "session=abc; Path=/");
                                response.set_content(GOOD_OTP, "application/json");
                            }},
                           {VERIFY, reply_with(200, PASSED)},
                           {OMIKUJI, reply_with(200, FORTUNE)}}));

    const auto [reply, lines] = draw();

    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Json::parse(FORTUNE));
    EXPECT_TRUE(lines.empty());
    const auto seen = server.requests();
    // Fatal on purpose, since the checks that follow index the first three requests.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, GENERATE);
    // Compared as text and not as parsed JSON, so the order of the members and the space after
    // each colon and comma count too.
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
    // The client's port tells connections apart: a connection kept open for a second request would
    // show the same port twice, and the set would hold fewer than three.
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
        {R"({"otp": 2.50})", "2.5"},
        {R"({"otp": true})", "true"},
        {R"({"otp": "ワン"})", R"("\u30ef\u30f3")"},
        {R"({"otp": "😀"})", R"("\ud83d\ude00")"},
        {R"({"otp": "a\"b\\c\n\u007f"})", R"("a\"b\\c\n\u007f")"},
        {R"({"otp": ["x", {"k": "é"}]})", R"(["x", {"k": "\u00e9"}])"},
    };
    // A new server for each case makes seen[1] the verify request of this case and not of an
    // earlier one.
    for (const auto& c : cases) {
        TestHttpsServer fresh;
        point_at(fresh);
        fresh.handle(exchange(c.otp_reply, PASSED, reply_with(200, FORTUNE)));
        ASSERT_TRUE(draw().first) << c.otp_reply;
        const auto seen = fresh.requests();
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[1].body, std::string(R"({"appName": "sorafuda_app", "userId": )"
                                            R"("omikuji_user_otp_042", "otp": )") +
                                    c.echoed + "}")
            << c.otp_reply;
    }
}

// A line that ends in '*' stands for every line that starts with what is before it.
void expect_lines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                  const std::string& context) {
    // Equal counts keep the indexing below within both vectors. A fatal failure here leaves this
    // helper only; the calling test goes on with its remaining checks.
    ASSERT_EQ(actual.size(), expected.size()) << context << "\n"
                                              << ::testing::PrintToString(actual);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!expected[i].empty() && expected[i].back() == '*') {
            // rfind with position 0 can match only at the start, so a result of 0 means "starts
            // with". The expected "取得失敗: *" accepts any detail after the colon and space.
            EXPECT_EQ(actual[i].rfind(expected[i].substr(0, expected[i].size() - 1), 0), 0u)
                << context << ": " << actual[i];
        } else {
            EXPECT_EQ(actual[i], expected[i]) << context;
        }
    }
}

TEST_F(ClientTest, EachFailureWritesItsLineAndStopsTheExchange) {
    // A null handler marks a step the draw must not reach, and `paths` lists the requests that
    // must have been made, in order. A verify that fails by status or form writes its own line and
    // then "OTP検証失敗"; an object without a truthy "success" writes the latter alone. The last two
    // cases sit just past their limits: arrays nested one level deeper than MAX_JSON_DEPTH, and a
    // string of MAX_REPLY_BYTES characters whose two quotes take it over.
    const struct {
        const char* name;
        Handler generate;
        Handler verify;
        Handler fortune;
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
    for (const auto& c : cases) {
        TestHttpsServer fresh;
        point_at(fresh);
        std::map<std::string, Handler> handlers{{GENERATE, c.generate}};
        // An empty handler is left out of the map, so that a request to its path would get a 404
        // instead of a call to an empty function.
        if (c.verify) {
            handlers[VERIFY] = c.verify;
        }
        if (c.fortune) {
            handlers[OMIKUJI] = c.fortune;
        }
        fresh.handle(by_path(handlers));

        const auto [reply, lines] = draw();

        EXPECT_FALSE(reply) << c.name;
        expect_lines(lines, c.lines, c.name);
        std::vector<std::string> paths;
        for (const auto& request : fresh.requests()) {
            paths.push_back(request.path);
        }
        // Compares the whole list, so a step sent after the failure, or one sent twice, fails the
        // case even if the output is right.
        EXPECT_EQ(paths, c.paths) << c.name;
    }
}

TEST_F(ClientTest, AnyDecodedFortuneIsGivenBackUninspected) {
    // These include replies that are not objects and falsy ones such as {} and 0: the optional
    // must still hold a value, because judging the reply is left to the caller. The verify reply's
    // "success" is the string "false", which is not empty and so counts as passed.
    for (const char* body : {"{}", R"(["大吉"])", R"("大吉")", "0", R"({"success": "false"})"}) {
        server.handle(exchange(GOOD_OTP, R"({"success": "false"})", reply_with(200, body)));
        const auto [reply, lines] = draw();
        ASSERT_TRUE(reply) << body;
        EXPECT_EQ(*reply, Json::parse(body));
        EXPECT_TRUE(lines.empty()) << body;
    }
}

TEST_F(ClientTest, VerifyGivesTheSuccessMemberUnchanged) {
    // The value comes back with its own JSON type, not turned into a boolean; an absent member
    // gives false.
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
        // Answers alike on whatever path is asked, which is enough here because verify_otp is
        // called on its own, without the generate step.
        server.handle(reply_with(200, c.reply));
        EXPECT_EQ(verify_otp("1"), c.expected) << c.reply;
    }
}

TEST_F(ClientTest, RedirectsAreFollowedOnlyWithinHttps) {
    const auto redirect = [](int status, std::string to) {
        // Captures copies, as the handler runs long after redirect() has returned.
        return [status, to](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_header("Location", to);
        };
    };
    // 307 and 308 require the method and body to be repeated, which the two POST steps depend on;
    // the fortune is a GET, so a 302 will do.
    server.handle(by_path({{GENERATE, redirect(307, "/moved/generate")},
                           {"/moved/generate", reply_with(200, GOOD_OTP)},
                           {VERIFY, redirect(308, "/moved/verify")},
                           {"/moved/verify",
                            [](const httplib::Request& request, httplib::Response& response) {
                                // A redirect that keeps its method keeps its body too.
                                const bool echoed = Json::parse(request.body)["otp"] == "123456";
                                // Without the OTP in the repeated body this answers {},
                                // verification fails and the draw gives no reply.
                                response.set_content(echoed ? PASSED : "{}", "application/json");
                            }},
                           {OMIKUJI, redirect(302, "/moved/omikuji")},
                           {"/moved/omikuji", reply_with(200, FORTUNE)}}));
    const auto [reply, lines] = draw();
    ASSERT_TRUE(reply) << ::testing::PrintToString(lines);
    EXPECT_EQ((*reply)["result"], "大吉");

    // Same host, port and path as the real fortune address, with only the scheme changed.
    const std::string plain = "http://localhost:" + std::to_string(server.port()) + OMIKUJI;
    // The loop sends the fortune path back to itself, so the draw can end only if the client
    // limits how many redirects it follows.
    const struct {
        const char* name;
        Handler fortune;
    } refused[] = {
        {"redirect loop", redirect(302, OMIKUJI)},
        {"redirect to plain http", redirect(302, plain)},
    };
    for (const auto& c : refused) {
        server.handle(exchange(GOOD_OTP, PASSED, c.fortune));
        const auto [none, failure] = draw();
        EXPECT_FALSE(none) << c.name;
        expect_lines(failure, {"取得失敗: *"}, c.name);
    }
}

TEST_F(ClientTest, UnverifiableServersAreRefused) {
    TestHttpsServer other;
    TestHttpsServer localhost_only({"localhost"});
    localhost_only.handle(reply_with(200, GOOD_OTP));
    // Each case breaks one condition. In the first the host name fits but CA_BUNDLE holds another
    // server's CA; in the second the CA is the right one, but the certificate was made for
    // "localhost" and the address says 127.0.0.1.
    const struct {
        const char* name;
        std::string api_base;
        std::string ca_bundle;
    } cases[] = {
        {"certificate of an untrusted CA", server.base_url(), other.ca_file().string()},
        {"certificate for another host name", localhost_only.base_url("127.0.0.1"),
         localhost_only.ca_file().string()},
    };
    for (const auto& c : cases) {
        API_BASE = c.api_base;
        CA_BUNDLE = c.ca_bundle;
        const auto [reply, lines] = draw();
        EXPECT_FALSE(reply) << c.name;
        expect_lines(lines, {"OTP取得失敗: *"}, c.name);
    }
    // The refusal has to come during the TLS handshake, before a request carrying the user id is
    // sent.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(localhost_only.requests().empty());
}

// The trusted certificates are read once and kept, so a CA file rewritten in
// place must still be the one that decides, in either direction.
TEST_F(ClientTest, TrustFollowsACaFileRewrittenInPlace) {
    server.handle(exchange(GOOD_OTP, PASSED, reply_with(200, FORTUNE)));
    TestHttpsServer other;
    // The process id keeps test processes running at the same time from writing to one another's
    // bundle.
    const std::filesystem::path bundle = std::filesystem::path(::testing::TempDir()) /
                                         ("sorafuda-ca-" + std::to_string(getpid()) + ".pem");
    // Replaces the contents under an unchanged path, so CA_BUNDLE itself gives no hint of the
    // change. The stream closes as the lambda returns, which puts the whole file in place before
    // the draw.
    const auto trust = [&](const TestHttpsServer& source) {
        std::ifstream from(source.ca_file(), std::ios::binary);
        std::ofstream to(bundle, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
    };
    CA_BUNDLE = bundle.string();
    // The order matters: the first draw loads the server's CA, the second shows that this trust is
    // not kept after the file changes, and the third that the refusal is not kept either.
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
        const auto [reply, lines] = draw();
        EXPECT_EQ(reply.has_value(), step.drawn) << step.name;
        if (!step.drawn) {
            expect_lines(lines, {"OTP取得失敗: *"}, step.name);
        }
    }
    std::filesystem::remove(bundle);
}

TEST_F(ClientTest, SilentFortuneServerIsGivenUpAfterTheSilenceLimit) {
    server.handle(
        exchange(GOOD_OTP, PASSED, [this](const httplib::Request&, httplib::Response& response) {
            // Stalls three seconds past the limit, while the test allows the draw two, so a client
            // that simply waited for this reply would fail the upper bound as well.
            server.stall(limits::SILENCE_LIMIT + std::chrono::seconds(3));
            response.set_content(FORTUNE, "application/json");
        }));
    const auto start = std::chrono::steady_clock::now();
    const auto [reply, lines] = draw();
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(reply);
    expect_lines(lines, {"取得失敗: *"}, "silent server");
    // The time covers the two quick local steps too. Half a second of slack below the limit allows
    // for timer differences, yet still rules out a draw that fails at once.
    EXPECT_GE(waited, limits::SILENCE_LIMIT - std::chrono::milliseconds(500));
    EXPECT_LT(waited, limits::SILENCE_LIMIT + std::chrono::seconds(2));
}

TEST_F(ClientTest, UnreachableServiceFailsInTheFirstStep) {
    int closed_port = 0;
    {
        // Started only to learn a port that was just free: the server is destroyed at the end of
        // the block, so nothing of this test listens there when the draw connects.
        TestHttpsServer gone;
        closed_port = gone.port();
    }
    API_BASE = "https://localhost:" + std::to_string(closed_port);
    const auto [reply, lines] = draw();
    EXPECT_FALSE(reply);
    expect_lines(lines, {"OTP取得失敗: *"}, "closed port");
}

}  // namespace
}  // namespace sorafuda
