/*
 * Dispatches a request through a constant table of exact paths and methods, and turns the outcome
 * into a JSON reply. Body kind, path and method are checked in that order, so the first mismatch
 * decides the status: 415, 404 or 405. The two OTP handlers parse the body, call the shared store
 * and turn a parse failure into a 400, while the fortune handler uses neither the body nor the
 * store.
 */
#include "server/fortune_service/routes.h"

#include "server/fortune_service/api_requests.h"
#include "server/fortune_service/fortune_draw.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace sorafuda::server {
namespace {

using nlohmann::json;

ApiReply ok(const json& body) {
    return ApiReply{.status = 200, .body = body.dump(), .allow = {}};
}

ApiReply generate(const ApiRequest& request, OtpStore& otps) {
    try {
        // Parsing comes before the store is touched, so a refused body leaves the pair's earlier
        // OTP working.
        const GenerateRequest generate = parse_generate_request(request.body);
        return ok(json{{"otp", otps.issue(generate.app_name, generate.user_id)}});
    } catch (const BadRequest& e) {
        return error_reply(400, e.what());
    }
}

ApiReply verify(const ApiRequest& request, OtpStore& otps) {
    try {
        const VerifyRequest verify = parse_verify_request(request.body);
        // A wrong, expired or unknown OTP is still a 200, with "success" false; 400 is kept for
        // bodies that do not parse.
        return ok(json{{"success", otps.redeem(verify.app_name, verify.user_id, verify.otp)}});
    } catch (const BadRequest& e) {
        return error_reply(400, e.what());
    }
}

ApiReply fortune(const ApiRequest&, OtpStore&) {
    const Fortune fortune = draw_fortune(std::chrono::system_clock::now());
    return ok(json{{"result", fortune.result},
                   {"message", fortune.message},
                   {"timestamp_unix", fortune.timestamp_unix_ms}});
}

struct Endpoint {
    std::string_view path;
    std::string_view method;
    ApiReply (*handle)(const ApiRequest&, OtpStore&);
};
// The lookup stops at the first row whose path matches and only then compares the method, so a
// second row for the same path would never be reached.
constexpr std::array ENDPOINTS{
    Endpoint{"/api/otp/generate", "POST", generate},
    Endpoint{"/api/otp/verify", "POST", verify},
    Endpoint{"/api/v2/omikuji", "GET", fortune},
};
constexpr std::string_view API_PREFIX = "/api/";

bool is_form_upload(std::string_view content_type) {
    // Cuts off parameters such as "; boundary=x". Without a ';' the find gives npos and substr
    // keeps the whole field.
    return content_type.substr(0, content_type.find(';')) == "multipart/form-data";
}

}  // namespace

ApiReply answer(const ApiRequest& request, OtpStore& otps) {
    // Every endpoint takes JSON or nothing; a form upload is refused as such wherever it goes.
    if (is_form_upload(request.content_type)) {
        return error_reply(415, "the body must be JSON");
    }
    const auto endpoint = std::find_if(ENDPOINTS.begin(), ENDPOINTS.end(),
                                       [&](const Endpoint& e) { return e.path == request.path; });
    if (endpoint == ENDPOINTS.end()) {
        return error_reply(404);
    }
    if (endpoint->method != request.method) {
        ApiReply reply = error_reply(405);
        // HTTP requires a 405 to name the methods the path does take; here that is the row's
        // single one.
        reply.allow = endpoint->method;
        return reply;
    }
    return endpoint->handle(request, otps);
}

bool is_api_path(std::string_view path) {
    // The prefix ends in a slash, so "/api" does not match, while an unknown path such as "/api/x"
    // does, although its answer is a 404.
    return path.starts_with(API_PREFIX);
}

}  // namespace sorafuda::server
