#include "src/service/client.h"

#include "src/core/diagnostics.h"
#include "src/core/startup_values.h"
#include "src/service/http_request.h"

namespace sorafuda {

namespace {

constexpr std::string_view GENERATE_PATH = "/api/otp/generate";
constexpr std::string_view VERIFY_PATH = "/api/otp/verify";
constexpr std::string_view OMIKUJI_PATH = "/api/v2/omikuji";

constexpr int FIRST_ERROR_STATUS = 400;
constexpr int LAST_ERROR_STATUS = 599;

// The decoded reply of one request, or the text of what went wrong: the
// transport, an error status or the decoder.
Decoded request_json(std::string_view path, std::string_view body = {}) {
    HttpOutcome outcome = http_request(path, body);
    if (!outcome.completed) {
        return {std::nullopt, std::move(outcome.error)};
    }
    if (outcome.status >= FIRST_ERROR_STATUS && outcome.status <= LAST_ERROR_STATUS) {
        return {std::nullopt, "HTTP status " + std::to_string(outcome.status)};
    }
    return decode_json(outcome.body);
}

std::string json_string(std::string_view text) {
    return write_json(Json(text), true);
}

}  // namespace

std::string otp_generate_body() {
    return "{\"appName\": " + json_string(APP_NAME) + ", \"userId\": " + json_string(USER_ID) + "}";
}

std::string otp_verify_body(const Json& otp) {
    return "{\"appName\": " + json_string(APP_NAME) + ", \"userId\": " + json_string(USER_ID) +
           ", \"otp\": " + write_json(otp, true) + "}";
}

std::optional<Json> get_otp() {
    Decoded reply = request_json(GENERATE_PATH, otp_generate_body());
    if (!reply.value) {
        write_diagnostic(OTP_GENERATE_FAILED, reply.error);
        return std::nullopt;
    }
    if (!reply.value->is_object()) {
        write_diagnostic(OTP_GENERATE_FAILED, "reply is not a JSON object");
        return std::nullopt;
    }
    const auto otp = reply.value->find("otp");
    if (otp == reply.value->end() || !json_truthy(*otp)) {
        write_diagnostic(OTP_GENERATE_FAILED, OTP_GENERATE_FAILED);
        return std::nullopt;
    }
    return std::move(*otp);
}

Json verify_otp(const Json& otp) {
    Decoded reply = request_json(VERIFY_PATH, otp_verify_body(otp));
    if (!reply.value) {
        write_diagnostic(OTP_VERIFY_FAILED, reply.error);
        return false;
    }
    if (!reply.value->is_object()) {
        write_diagnostic(OTP_VERIFY_FAILED, "reply is not a JSON object");
        return false;
    }
    const auto success = reply.value->find("success");
    return success == reply.value->end() ? Json(false) : std::move(*success);
}

std::optional<Json> fetch_omikuji() {
    const std::optional<Json> otp = get_otp();
    if (!otp) {
        return std::nullopt;
    }
    if (!json_truthy(verify_otp(*otp))) {
        write_diagnostic(OTP_NOT_PASSED);
        return std::nullopt;
    }
    Decoded reply = request_json(OMIKUJI_PATH);
    if (!reply.value) {
        write_diagnostic(FETCH_FAILED, reply.error);
        return std::nullopt;
    }
    return std::move(reply.value);
}

}  // namespace sorafuda
