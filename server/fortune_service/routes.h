#pragma once

#include "server/fortune_service/otp_store.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorafuda::server {

struct RouteOptions {
    // Added before every /api/ reply, to stand in for a slow service; capped at MAX_REPLY_DELAY.
    std::chrono::milliseconds reply_delay{0};
    // Receives one finished line per request (no newline); standard error when empty.
    std::function<void(std::string_view line)> log;
};

// A request as the routes see it: the HTTP layer has read the header and the whole body.
struct ApiRequest {
    std::string_view method;
    // Decoded, without the query: what request_path gives.
    std::string_view path;
    std::string_view content_type;
    std::string_view body;
};

// Always a JSON body; `allow` is set for 405 replies only.
struct ApiReply {
    int status = 200;
    std::string body;
    std::string_view allow;
};

// The fortune API: generate, verify and draw, and JSON errors for every other path or method.
// Throws only what the OTP store or the entropy source throws; the caller makes that a 500.
ApiReply answer(const ApiRequest& request, OtpStore& otps);

// A JSON error reply; `message` defaults to a short description of `status`.
ApiReply error_reply(int status, std::optional<std::string_view> message = std::nullopt);

// The path of a request target: what precedes any '?', with %XX escapes decoded (a malformed
// escape is kept as it is). A target in absolute form ("https://host:port/path") gives the
// path after its authority.
std::string request_path(std::string_view target);

// Whether the artificial reply delay applies to `path`.
bool is_api_path(std::string_view path);

// The log line of one request: method, path, status and time taken, with control characters
// from the network replaced so they cannot forge lines. `elapsed` unset: the request was never
// read far enough to time.
std::string log_line(std::string_view method, std::string_view path, int status,
                     std::optional<std::chrono::steady_clock::duration> elapsed);

// Log lines for the service's own troubles, made safe like log_line's fields.
std::string internal_error_line(std::string_view what);

}  // namespace sorafuda::server
