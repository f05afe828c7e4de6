#pragma once

#include "src/core/limits.h"
#include "src/core/startup_values.h"
#include "src/core/user_id.h"
#include "tests/support/test_https_server.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A fortune service scripted over a TestHttpsServer: the paths of a draw, good
// replies for each, and services that misbehave in one step.
namespace sorafuda::testing {

using Handler = TestHttpsServer::Handler;

inline constexpr auto GENERATE = "/api/otp/generate";
inline constexpr auto VERIFY = "/api/otp/verify";
inline constexpr auto OMIKUJI = "/api/v2/omikuji";

inline const std::string GOOD_OTP = R"({"otp": "123456"})";
inline const std::string PASSED = R"({"success": true})";
inline const std::string FORTUNE =
    R"({"result": "大吉", "message": "願い事叶う", "timestamp_unix": 1000})";

// Every test user is the same one, so request bodies can be checked whole.
inline constexpr int TEST_USER_SUFFIX = 42;

// Points the client at `api_base`, trusting `ca_file`, as start-up would.
inline void point_client_at(const std::string& api_base, const std::filesystem::path& ca_file,
                            std::chrono::seconds request_limit = limits::REQUEST_LIMIT) {
    fix_startup_values(
        {{api_base, ca_file.string()}, format_user_id(TEST_USER_SUFFIX), request_limit});
}

inline void point_client_at(const TestHttpsServer& server, const std::string& host = "localhost") {
    point_client_at(server.base_url(host), server.ca_file());
}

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

// Answers each path with its handler, and any other with 404.
inline Handler by_path(std::map<std::string, Handler> handlers) {
    return [handlers = std::move(handlers)](const httplib::Request& request,
                                            httplib::Response& response) {
        const auto it = handlers.find(request.path);
        if (it == handlers.end() || !it->second) {
            response.status = 404;
            return;
        }
        it->second(request, response);
    };
}

// A good service that answers the request to `path` with `hostile` instead.
inline Handler good_service_but(const std::string& path, Handler hostile) {
    std::map<std::string, Handler> handlers;
    for (const Step& step : draw_steps()) {
        handlers[step.path] = reply_with(200, step.good_body);
    }
    if (hostile) {
        handlers[path] = std::move(hostile);
    }
    return by_path(std::move(handlers));
}

inline Handler good_service() {
    return good_service_but("", nullptr);
}

// A good service whose fortune is `fortune`; `before_verify`, when given, runs
// before the verification is answered (to hold a draw in flight, say).
inline Handler fortune_service(const std::string& fortune,
                               std::function<void()> before_verify = nullptr) {
    return by_path({{GENERATE, reply_with(200, GOOD_OTP)},
                    {VERIFY,
                     [before_verify](const httplib::Request&, httplib::Response& response) {
                         if (before_verify) {
                             before_verify();
                         }
                         response.set_content(PASSED, "application/json");
                     }},
                    {OMIKUJI, reply_with(200, fortune)}});
}

// A reply that sends the client on to `to`.
inline Handler redirect(int status, std::string to) {
    return [status, to = std::move(to)](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_header("Location", to);
    };
}

}  // namespace sorafuda::testing
