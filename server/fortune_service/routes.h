#pragma once

#include "server/fortune_service/error_reply.h"
#include "server/fortune_service/otp_store.h"

#include <string_view>

namespace sorafuda::server {

// A request as the routes see it: the HTTP layer has read the header and the whole body.
struct ApiRequest {
    std::string_view method;
    // Decoded, without the query: what request_path gives.
    std::string_view path;
    // The Content-Type field as sent, empty when there is none.
    std::string_view content_type;
    std::string_view body;
};

// The fortune API: generate, verify and draw, and JSON errors for every other path, method or
// kind of body. Throws only what the OTP store or the entropy source throws; the caller makes
// that a 500.
ApiReply answer(const ApiRequest& request, OtpStore& otps);

// Whether the artificial reply delay applies to `path`.
bool is_api_path(std::string_view path);

}  // namespace sorafuda::server
