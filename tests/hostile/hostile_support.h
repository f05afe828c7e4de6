#pragma once

#include "service/client.h"
#include "service/diagnostics.h"
#include "service/limits.h"
#include "service/settings.h"
#include "service/user_id.h"
#include "support/test_https_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// What the hostile-server tests share: a good service to misbehave in one step
// of, a timed draw, and the checks on the lines a draw writes.
namespace sorafuda::testing {

using Handler = TestHttpsServer::Handler;
using Clock = std::chrono::steady_clock;

inline constexpr auto GENERATE = "/api/otp/generate";
inline constexpr auto VERIFY = "/api/otp/verify";
inline constexpr auto OMIKUJI = "/api/v2/omikuji";

inline const std::string GOOD_OTP = R"({"otp": "123456"})";
inline const std::string PASSED = R"({"success": true})";
inline const std::string FORTUNE = R"({"result": "大吉", "message": "願い事叶う"})";

// One request of a draw: its path, the body a good service answers it with and
// the lines a failure of it writes ('*' at the end stands for any rest of line).
struct Step {
    const char* name;
    const char* path;
    std::string good_body;
    std::vector<std::string> failure_lines;
};

inline const std::vector<Step>& draw_steps() {
    static const std::vector<Step> steps{
        {"generate", GENERATE, GOOD_OTP, {"OTP取得失敗: *"}},
        {"verify", VERIFY, PASSED, {"OTP認証失敗: *", "OTP検証失敗"}},
        {"fortune", OMIKUJI, FORTUNE, {"取得失敗: *"}},
    };
    return steps;
}

// A good service that answers the request to `path` with `hostile` instead.
inline Handler good_service_but(const std::string& path, Handler hostile) {
    return [path, hostile = std::move(hostile)](const httplib::Request& request,
                                                httplib::Response& response) {
        if (hostile && request.path == path) {
            hostile(request, response);
            return;
        }
        for (const Step& step : draw_steps()) {
            if (request.path == step.path) {
                response.set_content(step.good_body, "application/json");
                return;
            }
        }
        response.status = 404;
    };
}

inline Handler good_service() {
    return good_service_but("", nullptr);
}

struct DrawOutcome {
    std::optional<Json> reply;
    std::vector<std::string> lines;
    Clock::duration waited{};
};

// A whole draw against the service at API_BASE, with what it wrote and how long it took.
inline DrawOutcome timed_draw() {
    ::testing::internal::CaptureStdout();
    const auto start = Clock::now();
    DrawOutcome outcome;
    outcome.reply = fetch_omikuji();
    outcome.waited = Clock::now() - start;
    std::istringstream written(::testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(written, line);) {
        outcome.lines.push_back(line);
    }
    return outcome;
}

inline void point_client_at(const std::string& api_base, const std::filesystem::path& ca_file) {
    API_BASE = api_base;
    CA_BUNDLE = ca_file.string();
    USER_ID = format_user_id(42);
}

inline bool is_wellformed_utf8(const std::string& text) {
    try {
        (void)Json(text).dump();  // nlohmann refuses to write ill-formed UTF-8
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

// Whether `line` is fit for one line of a terminal: well-formed, no control
// character, no line separator, and no longer than a diagnostic line may be.
inline ::testing::AssertionResult is_clean_line(const std::string& line) {
    if (!is_wellformed_utf8(line)) {
        return ::testing::AssertionFailure() << "ill-formed UTF-8";
    }
    if (line.size() > limits::MAX_DIAGNOSTIC_BYTES + std::string("…").size()) {
        return ::testing::AssertionFailure() << line.size() << " bytes long";
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F) ||
            line.compare(i, 3, "\u2028") == 0 || line.compare(i, 3, "\u2029") == 0) {
            return ::testing::AssertionFailure() << "control or separator at byte " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

// Far longer than any line the client means to write, far shorter than a reply
// it may quote: held apart from the client's own cap, so a test still sees a
// line that carries a whole reply if that cap goes.
inline constexpr std::size_t READABLE_LINE_BYTES = 4096;

// Every line is clean, readable and matches its pattern.
inline void expect_lines(const std::vector<std::string>& actual,
                         const std::vector<std::string>& expected, const std::string& context) {
    ASSERT_EQ(actual.size(), expected.size()) << context << "\n"
                                              << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(is_clean_line(actual[i])) << context << ": " << actual[i].substr(0, 200);
        EXPECT_LE(actual[i].size(), READABLE_LINE_BYTES) << context;
        if (!expected[i].empty() && expected[i].back() == '*') {
            EXPECT_EQ(actual[i].rfind(expected[i].substr(0, expected[i].size() - 1), 0), 0u)
                << context << ": " << actual[i];
        } else {
            EXPECT_EQ(actual[i], expected[i]) << context;
        }
    }
}

inline double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// That a draw was cut off by `limit`: not before it ran out, and soon after.
inline void expect_cut_at(const DrawOutcome& outcome, Clock::duration limit,
                          const std::string& context) {
    using namespace std::chrono_literals;
    EXPECT_GE(outcome.waited, limit - 500ms) << context << ": " << seconds(outcome.waited) << " s";
    EXPECT_LT(outcome.waited, limit + 2s) << context << ": " << seconds(outcome.waited) << " s";
}

}  // namespace sorafuda::testing
