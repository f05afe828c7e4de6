/*
 * Builds the status and JSON body for failed requests: a caller's own message wins, otherwise the
 * status picks a fixed phrase, with a generic one for statuses not in the table.
 */
#include "server/fortune_service/error_reply.h"

#include <nlohmann/json.hpp>

namespace sorafuda::server {
namespace {

const char* describe(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "no such endpoint";
        case 405:
            return "method not allowed";
        case 413:
            return "request body too large";
        case 415:
            return "unsupported media type";
        case 431:
            return "request header too large";
        case 500:
            return "internal error";
        case 501:
            return "transfer coding not implemented";
        default:
            return "request failed";
    }
}

}  // namespace

ApiReply error_reply(int status, std::optional<std::string_view> message) {
    // dump() escapes quotes and control characters in the message, but throws if the text is not
    // valid UTF-8.
    return ApiReply{.status = status,
                    .body = nlohmann::json{{"error", message.value_or(describe(status))}}.dump(),
                    .allow = {}};
}

}  // namespace sorafuda::server
