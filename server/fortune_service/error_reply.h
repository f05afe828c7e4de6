#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorafuda::server {

// A reply of the API, as the HTTP layer frames it: always a JSON body; `allow` is set for 405
// replies only.
struct ApiReply {
    int status = 200;
    std::string body;
    std::string_view allow;
};

// A JSON error reply, {"error": MESSAGE}; `message` defaults to a short description of `status`.
ApiReply error_reply(int status, std::optional<std::string_view> message = std::nullopt);

}  // namespace sorafuda::server
