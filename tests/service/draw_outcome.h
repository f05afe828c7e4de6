#pragma once

#include "src/service/client.h"
#include "tests/support/clock.h"
#include "tests/support/line_checks.h"
#include "tests/support/test_https_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A whole draw, timed, with the lines it wrote: what every test of the client
// looks at.
namespace sorafuda::testing {

struct DrawOutcome {
    std::optional<Json> reply;
    std::vector<std::string> lines;
    Clock::duration waited{};
};

inline DrawOutcome timed_draw() {
    ::testing::internal::CaptureStdout();
    const auto start = Clock::now();
    DrawOutcome outcome;
    outcome.reply = fetch_omikuji();
    outcome.waited = Clock::now() - start;
    outcome.lines = lines_of(::testing::internal::GetCapturedStdout());
    return outcome;
}

// The paths of the requests `server` has seen, in order.
inline std::vector<std::string> paths_seen(const TestHttpsServer& server) {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) {
        paths.push_back(request.path);
    }
    return paths;
}

// That a draw was cut off by `limit`: not before it ran out, and soon after.
inline void expect_cut_at(const DrawOutcome& outcome, Clock::duration limit,
                          const std::string& context) {
    using namespace std::chrono_literals;
    EXPECT_GE(outcome.waited, limit - 500ms) << context << ": " << seconds(outcome.waited) << " s";
    EXPECT_LT(outcome.waited, limit + 2s) << context << ": " << seconds(outcome.waited) << " s";
}

}  // namespace sorafuda::testing
