// Built against a client whose whole-request ceiling is cut to a few seconds
// (see CMakeLists.txt), so these run in seconds and not in half a minute.
#include "hostile_support.h"

namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

static_assert(limits::REQUEST_LIMIT > limits::SILENCE_LIMIT,
              "a ceiling under the silence limit would hide what these tests show");

// Each piece comes well inside the silence limit, so only the ceiling on the
// whole request can end the wait; if it does not, the server gives up this long
// after it began, well past the ceiling built in here, and the draw succeeds.
constexpr auto SERVER_PATIENCE = 20s;

class RequestLimitTest : public ::testing::Test {
  protected:
    void SetUp() override { point_client_at(server.base_url(), server.ca_file()); }

    bool patient(Clock::time_point start) const {
        return !server.stopping() && Clock::now() - start < SERVER_PATIENCE;
    }

    TestHttpsServer server;
};

TEST_F(RequestLimitTest, TrickleThatIsNeverSilentEndsAtTheRequestLimit) {
    const Clock::time_point start = Clock::now();
    server.handle(
        good_service_but(OMIKUJI, [&](const httplib::Request&, httplib::Response& response) {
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
    expect_cut_at(outcome, limits::REQUEST_LIMIT, "trickle");
}

TEST_F(RequestLimitTest, RedirectHopsShareOneRequestLimit) {
    // Each hop waits well inside the silence limit and then sends the client on,
    // so it is the sum over the hops that the ceiling has to catch.
    const auto hop_wait = limits::SILENCE_LIMIT / 2;
    const Clock::time_point start = Clock::now();
    server.handle(good_service_but(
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
    expect_cut_at(outcome, limits::REQUEST_LIMIT, "slow redirects");
    EXPECT_LE(server.requests().size(),
              static_cast<std::size_t>(limits::REQUEST_LIMIT / hop_wait) + 1);
}

}  // namespace
}  // namespace sorafuda::testing
