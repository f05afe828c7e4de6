#include "server/fortune_service/routes.h"

#include "server/fortune_service/api_requests.h"
#include "server/fortune_service/fortune_draw.h"
#include "server/fortune_service/service_limits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorafuda::server {
namespace {

using nlohmann::json;

struct Endpoint {
    std::string_view path;
    std::string_view method;
};
constexpr std::string_view GENERATE_PATH = "/api/otp/generate";
constexpr std::string_view VERIFY_PATH = "/api/otp/verify";
constexpr std::string_view FORTUNE_PATH = "/api/v2/omikuji";
constexpr std::array ENDPOINTS{
    Endpoint{GENERATE_PATH, "POST"},
    Endpoint{VERIFY_PATH, "POST"},
    Endpoint{FORTUNE_PATH, "GET"},
};
constexpr std::string_view API_PREFIX = "/api/";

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

ApiReply ok(const json& body) {
    return ApiReply{.status = 200, .body = body.dump(), .allow = {}};
}

ApiReply reject(std::string_view path) {
    const auto known = std::find_if(ENDPOINTS.begin(), ENDPOINTS.end(),
                                    [&](const Endpoint& e) { return e.path == path; });
    if (known == ENDPOINTS.end()) {
        return error_reply(404);
    }
    ApiReply reply = error_reply(405);
    reply.allow = known->method;
    return reply;
}

// Paths and methods come from the network; a control character must not forge log lines.
std::string printable(std::string_view text) {
    std::string out(text.substr(0, MAX_LOGGED_FIELD_BYTES));
    std::replace_if(
        out.begin(), out.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }, '?');
    if (text.size() > MAX_LOGGED_FIELD_BYTES) {
        out += "...";
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

ApiReply error_reply(int status, std::optional<std::string_view> message) {
    return ApiReply{.status = status,
                    .body = json{{"error", message.value_or(describe(status))}}.dump(),
                    .allow = {}};
}

ApiReply answer(const ApiRequest& request, OtpStore& otps) {
    if (request.path == GENERATE_PATH && request.method == "POST") {
        try {
            const GenerateRequest generate = parse_generate_request(request.body);
            return ok(json{{"otp", otps.issue(generate.app_name, generate.user_id)}});
        } catch (const BadRequest& e) {
            return error_reply(400, e.what());
        }
    }
    if (request.path == VERIFY_PATH && request.method == "POST") {
        try {
            const VerifyRequest verify = parse_verify_request(request.body);
            return ok(json{{"success", otps.redeem(verify.app_name, verify.user_id, verify.otp)}});
        } catch (const BadRequest& e) {
            return error_reply(400, e.what());
        }
    }
    if (request.path == FORTUNE_PATH && request.method == "GET") {
        const Fortune fortune = draw_fortune(std::chrono::system_clock::now());
        return ok(json{{"result", fortune.result},
                       {"message", fortune.message},
                       {"timestamp_unix", fortune.timestamp_unix_ms}});
    }
    return reject(request.path);
}

std::string request_path(std::string_view target) {
    std::string_view raw = target.substr(0, target.find('?'));
    // The absolute form a client sends through a proxy names the resource its path names: what
    // follows the authority, or "/" when nothing does.
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (raw.size() >= scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), raw.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            const std::size_t path_at = raw.find('/', scheme.size());
            raw = path_at == std::string_view::npos ? std::string_view("/") : raw.substr(path_at);
            break;
        }
    }
    std::string path;
    path.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const int high = raw[i] == '%' && i + 2 < raw.size() ? hex_digit(raw[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(raw[i + 2]) : -1;
        if (low >= 0) {
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            path += raw[i];
        }
    }
    return path;
}

bool is_api_path(std::string_view path) {
    return path.starts_with(API_PREFIX);
}

std::string log_line(std::string_view method, std::string_view path, int status,
                     std::optional<std::chrono::steady_clock::duration> elapsed) {
    std::string taken = "-";
    if (elapsed) {
        const std::chrono::duration<double, std::milli> ms = *elapsed;
        std::array<char, 32> buffer{};
        std::snprintf(buffer.data(), buffer.size(), "%.1fms", ms.count());
        taken = buffer.data();
    }
    return printable(method) + ' ' + printable(path) + ' ' + std::to_string(status) + ' ' + taken;
}

std::string internal_error_line(std::string_view what) {
    return "internal error: " + printable(what);
}

}  // namespace sorafuda::server
