#include "tests/server/support/in_process_service.h"
#include "tests/server/support/raw_tls_session.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using sorafuda::testing::InProcessService;
using Clock = std::chrono::steady_clock;

// A client that leaves Nagle's algorithm on sends its request only once the service has
// acknowledged the client's last handshake message. A service that holds that ACK back (the
// kernel's delayed ACK, 40 ms) makes each such request a fixed 40 ms late; one that sets
// TCP_NODELAY never waits. Both kinds of client, in turn, in one run, so that a loaded machine
// or a sanitizer slows both alike.
TEST(PromptReplies, ClientWithoutNoDelayIsAnsweredAsPromptlyAsOneWithIt) {
    constexpr int REQUESTS = 20;
    // Far below the stall; a median above the other's twice plus this is no scheduling noise.
    constexpr auto SLACK = 10ms;
    InProcessService service;
    const std::string request =
        "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::vector<Clock::duration> nagle;
    std::vector<Clock::duration> no_delay;
    for (int i = 0; i < REQUESTS; ++i) {
        for (const bool set : {false, true}) {
            const auto result = sorafuda::testing::raw_tls_session(service.port(), service.ca(),
                                                                   request, {.no_delay = set});
            ASSERT_EQ(result.reply.rfind("HTTP/1.1 200 ", 0), 0u) << result.reply;
            (set ? no_delay : nagle).push_back(result.answered_after);
        }
    }
    const auto median = [](std::vector<Clock::duration> times) {
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        return times[times.size() / 2];
    };
    const auto us = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    };
    const auto without = median(nagle);
    const auto with = median(no_delay);
    RecordProperty("median_without_nodelay_us", std::to_string(us(without)));
    RecordProperty("median_with_nodelay_us", std::to_string(us(with)));
    EXPECT_LT(us(without), us(2 * with + SLACK))
        << "median from handshake to reply: " << us(without) << " us without TCP_NODELAY, "
        << us(with) << " us with it";
}

}  // namespace
