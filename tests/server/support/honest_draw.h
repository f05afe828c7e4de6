#pragma once

#include "tests/server/support/raw_tls_session.h"

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace sorafuda::testing {

// The JSON body of a whole HTTP reply when its status is 200, else a discarded value.
inline nlohmann::json body_if_ok(const std::string& reply) {
    const auto body = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0 || body == std::string::npos) {
        return nlohmann::json::value_t::discarded;
    }
    return nlohmann::json::parse(reply.substr(body + 4), nullptr, /*allow_exceptions=*/false);
}

// A draw as the desktop client makes it: generate, verify and fortune, each on a fresh
// verified TLS connection. True when all three answered as they should; throws when a
// connection fails. Clients drawing at once need user IDs of their own: a generate replaces
// the pair's OTP.
inline bool honest_draw(int port, const std::filesystem::path& ca,
                        const std::string& user = "honest") {
    const auto post = [&](const std::string& path, const nlohmann::json& body) {
        const std::string text = body.dump();
        return body_if_ok(
            raw_tls_exchange(port, ca,
                             "POST " + path +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                 "Content-Type: application/json\r\nContent-Length: " +
                                 std::to_string(text.size()) + "\r\n\r\n" + text));
    };
    const nlohmann::json ids{{"appName", "sorafuda"}, {"userId", user}};
    const nlohmann::json otp = post("/api/otp/generate", ids);
    if (!otp.is_object() || !otp.contains("otp")) {
        return false;
    }
    nlohmann::json verify = ids;
    verify["otp"] = otp["otp"];
    if (post("/api/otp/verify", verify) != nlohmann::json{{"success", true}}) {
        return false;
    }
    const nlohmann::json fortune = body_if_ok(raw_tls_exchange(
        port, ca, "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    return fortune.is_object() && fortune.contains("result");
}

}  // namespace sorafuda::testing
