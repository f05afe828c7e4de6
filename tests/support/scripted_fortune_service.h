#pragma once

#include "tests/support/test_https_server.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The fortune service as a test scripts it on a TestHttpsServer: the paths of a draw, good
// replies for each, and services that misbehave in one step. The real local service, run as a
// child, is LocalServiceChild (tests/support/local_service_child.h).
namespace sorafuda::testing {

using Handler = TestHttpsServer::Handler;

inline constexpr auto GENERATE = "/api/otp/generate";
inline constexpr auto VERIFY = "/api/otp/verify";
inline constexpr auto OMIKUJI = "/api/v2/omikuji";

inline const std::string GOOD_OTP = R"({"otp": "123456"})";
inline const std::string PASSED = R"({"success": true})";
inline const std::string FORTUNE =
    R"({"result": "大吉", "message": "願い事叶う", "timestamp_unix": 1000})";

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
inline Handler scripted_good_service_but(const std::string& path, Handler hostile) {
    std::map<std::string, Handler> handlers;
    for (const Step& step : draw_steps()) {
        handlers[step.path] = reply_with(200, step.good_body);
    }
    if (hostile) {
        handlers[path] = std::move(hostile);
    }
    return by_path(std::move(handlers));
}

inline Handler scripted_good_service() {
    return scripted_good_service_but("", nullptr);
}

// A good service whose fortune is `fortune`; `before_verify`, when given, runs
// before the verification is answered (to hold a draw in flight, say).
inline Handler scripted_service_giving(const std::string& fortune,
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
