#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include <httplib.h>

#include "otp_store.h"

namespace sorafuda::server {

struct RouteOptions {
    // Added before every /api/ reply, to stand in for a slow service; capped at kMaxReplyDelay.
    std::chrono::milliseconds reply_delay{0};
    // Receives one finished line per request (no newline); standard error when empty.
    std::function<void(std::string_view line)> log;
};

// Puts the fortune API on `server`, along with JSON error replies for everything else, the
// body size cap and the request log. `otps` must outlive the server's listening.
void mount_routes(httplib::Server& server, OtpStore& otps, RouteOptions options = {});

}  // namespace sorafuda::server
