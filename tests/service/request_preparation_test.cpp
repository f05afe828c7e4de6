/*
 * Runs prepare_requests against a missing and a valid CA file, checking that it prints nothing and
 * sends nothing, then draws to see whether the failure is reported there.
 */
#include "src/service/request_preparation.h"
#include "tests/service/draw_outcome.h"
#include "tests/support/point_client.h"
#include "tests/support/scripted_fortune_service.h"

#include <gtest/gtest.h>

#include <filesystem>

// The set-up done ahead of the first draw says nothing of its own; what it could
// not do is met, and said, by the draw.
namespace sorafuda::testing {
namespace {

TEST(RequestPreparationTest, SaysNothingAndLeavesEachFailureToTheDraw) {
    TestHttpsServer server;
    server.handle(scripted_good_service());
    const struct {
        const char* name;
        std::filesystem::path ca_file;
        bool drawn;
    } cases[] = {
        {"a CA file that is gone", server.ca_file().parent_path() / "gone.pem", false},
        {"the server's CA", server.ca_file(), true},
    };
    // The failing row comes first, so the second also shows that a failed preparation does not
    // spoil a later draw in the same process.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        point_client_at(server.base_url(), c.ca_file);
        // The server is shared by both rows, so counts are compared with this starting point.
        const std::size_t seen = server.requests().size();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        prepare_requests();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(server.requests().size(), seen);

        const DrawOutcome outcome = timed_draw();
        EXPECT_EQ(outcome.reply.has_value(), c.drawn);
        if (c.drawn) {
            // One request each for generate, verify and the fortune, so preparation added none.
            EXPECT_EQ(server.requests().size(), seen + 3);
            continue;
        }
        expect_lines(outcome.lines, {"OTP取得失敗: error setting certificate file: *"}, c.name);
        // With no usable CA file the draw must stop before any request reaches the server, even
        // though the server itself is running and would answer.
        EXPECT_EQ(server.requests().size(), seen);
    }
}

}  // namespace
}  // namespace sorafuda::testing
