#include "server/throwaway_ca/temporary_directory.h"
#include "src/core/limits.h"
#include "tests/service/draw_outcome.h"
#include "tests/service/odd_certificates.h"
#include "tests/service/raw_server.h"
#include "tests/support/point_client.h"
#include "tests/support/scripted_fortune_service.h"

#include <gtest/gtest.h>

// How long the client waits: for a connection, through a silence, and for one
// whole request.
namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

class TimeLimitTest : public ::testing::Test {
  protected:
    void SetUp() override { point_client_at(server); }

    TestHttpsServer server;
};

// The client looks at a quiet transfer about once a second, and a loaded
// machine adds its share.
constexpr auto LATEST_SILENCE_CUT = limits::SILENCE_LIMIT + 3s;

TEST_F(TimeLimitTest, SilenceInAnyPhaseEndsTheStepAtTheSilenceLimit) {
    const auto silent_for_long = [this] { return server.stall(LATEST_SILENCE_CUT + 5s); };
    const struct {
        const char* name;
        const char* path;
        Handler hostile;
        std::vector<std::string> lines;
    } cases[] = {
        {"before the headers of the generate reply",
         GENERATE,
         [&](const httplib::Request&, httplib::Response& response) {
             silent_for_long();
             response.set_content(GOOD_OTP, "application/json");
         },
         {"OTP取得失敗: *"}},
        {"before the headers of the fortune reply",
         OMIKUJI,
         [&](const httplib::Request&, httplib::Response& response) {
             silent_for_long();
             response.set_content(FORTUNE, "application/json");
         },
         {"取得失敗: *"}},
        {"after the headers of the verify reply",
         VERIFY,
         [&](const httplib::Request&, httplib::Response& response) {
             response.set_content_provider(PASSED.size(), "application/json",
                                           [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                               return silent_for_long() &&
                                                      sink.write(PASSED.data(), PASSED.size());
                                           });
         },
         {"OTP認証失敗: *", "OTP検証失敗"}},
        {"in the middle of the fortune",
         OMIKUJI,
         [&](const httplib::Request&, httplib::Response& response) {
             response.set_chunked_content_provider(
                 "application/json", [&](std::size_t offset, httplib::DataSink& sink) {
                     const std::size_t half = FORTUNE.size() / 2;
                     if (offset == 0) {
                         return sink.write(FORTUNE.data(), half);
                     }
                     if (!silent_for_long()) {
                         return false;
                     }
                     sink.write(FORTUNE.data() + half, FORTUNE.size() - half);
                     sink.done();
                     return true;
                 });
         },
         {"取得失敗: *"}},
    };
    for (const auto& c : cases) {
        server.handle(scripted_good_service_but(c.path, c.hostile));

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, c.lines, c.name);
        EXPECT_GE(outcome.waited, limits::SILENCE_LIMIT - 500ms) << c.name;
        EXPECT_LT(outcome.waited, LATEST_SILENCE_CUT)
            << c.name << ": took " << seconds(outcome.waited) << " s";
    }
}

TEST_F(TimeLimitTest, SlowButNeverSilentReplyIsTakenWhateverItsTotalTime) {
    // A byte every one and a half seconds: under one byte a second on average,
    // yet no wait as long as the silence limit, and longer than it in all.
    const std::string fortune = "[1,2]";
    const auto gap = 1500ms;
    ASSERT_LT(gap, limits::SILENCE_LIMIT / 2);
    ASSERT_GT(gap * fortune.size(), limits::SILENCE_LIMIT);
    server.handle(scripted_good_service_but(
        OMIKUJI, [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/json", [&](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == fortune.size()) {
                        sink.done();
                        return true;
                    }
                    return server.stall(gap) && sink.write(fortune.data() + offset, 1);
                });
        }));

    const DrawOutcome outcome = timed_draw();

    ASSERT_TRUE(outcome.reply) << ::testing::PrintToString(outcome.lines);
    EXPECT_EQ(*outcome.reply, Json::parse(fortune));
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_GT(outcome.waited, limits::SILENCE_LIMIT);
}

TEST(ConnectLimitTest, UnansweredHandshakeEndsAtTheConnectLimit) {
    const server::TemporaryDirectory dir{"sorafuda-raw"};
    const ServerCertificate certificate = make_odd_certificate(dir.path(), CertificateFlaw::none);
    const RawServer never_accepts(&certificate, nullptr);
    point_client_at(never_accepts.base_url(), certificate.trusted_ca);

    const DrawOutcome outcome = timed_draw();

    EXPECT_FALSE(outcome.reply);
    expect_lines(outcome.lines, {"OTP取得失敗: *"}, "unanswered handshake");
    expect_cut_at(outcome, limits::CONNECT_LIMIT, "unanswered handshake");
}

// The ceiling on a whole request, shortened from the shipped one so that these
// run in seconds and not in half a minute.
constexpr std::chrono::seconds SHORT_REQUEST_LIMIT{8};
static_assert(SHORT_REQUEST_LIMIT > limits::SILENCE_LIMIT,
              "a ceiling under the silence limit would hide what these tests show");
static_assert(SHORT_REQUEST_LIMIT < limits::REQUEST_LIMIT);

// Each piece comes well inside the silence limit, so only the ceiling on the
// whole request can end the wait; if it does not, the server gives up this long
// after it began, well past the ceiling, and the draw succeeds.
constexpr auto SERVER_PATIENCE = 20s;

class RequestLimitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        point_client_at(server.base_url(), server.ca_file(), SHORT_REQUEST_LIMIT);
    }

    bool patient(Clock::time_point start) const {
        return !server.stopping() && Clock::now() - start < SERVER_PATIENCE;
    }

    TestHttpsServer server;
};

TEST_F(RequestLimitTest, TrickleThatIsNeverSilentEndsAtTheRequestLimit) {
    const Clock::time_point start = Clock::now();
    server.handle(scripted_good_service_but(
        OMIKUJI, [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/json", [&](std::size_t, httplib::DataSink& sink) {
                    if (!patient(start)) {
                        sink.write(FORTUNE.data(), FORTUNE.size());
                        sink.done();
                        return true;
                    }
                    // Leading blanks are a valid start of a JSON text.
                    return server.stall(250ms) && sink.write(" ", 1);
                });
        }));

    const DrawOutcome outcome = timed_draw();

    EXPECT_FALSE(outcome.reply);
    expect_lines(outcome.lines, {"取得失敗: *"}, "trickle");
    expect_cut_at(outcome, SHORT_REQUEST_LIMIT, "trickle");
}

TEST_F(RequestLimitTest, RedirectHopsShareOneRequestLimit) {
    // Each hop waits well inside the silence limit and then sends the client on,
    // so it is the sum over the hops that the ceiling has to catch.
    const auto hop_wait = limits::SILENCE_LIMIT / 2;
    const Clock::time_point start = Clock::now();
    server.handle(scripted_good_service_but(
        GENERATE, [&](const httplib::Request& request, httplib::Response& response) {
            if (!patient(start) || !server.stall(hop_wait)) {
                response.set_content(GOOD_OTP, "application/json");
                return;
            }
            response.status = 307;
            response.set_header(
                "Location", request.path + "?again=" + std::to_string(server.requests().size()));
        }));

    const DrawOutcome outcome = timed_draw();

    EXPECT_FALSE(outcome.reply);
    expect_lines(outcome.lines, {"OTP取得失敗: *"}, "slow redirects");
    expect_cut_at(outcome, SHORT_REQUEST_LIMIT, "slow redirects");
    EXPECT_LE(server.requests().size(),
              static_cast<std::size_t>(SHORT_REQUEST_LIMIT / hop_wait) + 1);
}

}  // namespace
}  // namespace sorafuda::testing
