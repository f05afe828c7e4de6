/*
 * Makes a draw from three requests in a fixed order: generate an OTP, verify it, then fetch the
 * omikuji. fetch_omikuji creates one deadline and one route and hands both by reference to each
 * step, while the shorter overloads create their own for a single request. A step that fails
 * writes a diagnostic and returns nullopt or false, which stops the draw before the next request.
 */
#include "src/service/client.h"

#include "src/core/diagnostics.h"
#include "src/core/startup_values.h"
#include "src/service/generate_reply.h"
#include "src/service/http_request.h"

namespace sorafuda {

namespace {

constexpr std::string_view GENERATE_PATH = "/api/otp/generate";
constexpr std::string_view VERIFY_PATH = "/api/otp/verify";
constexpr std::string_view OMIKUJI_PATH = "/api/v2/omikuji";

constexpr int FIRST_ERROR_STATUS = 400;
constexpr int LAST_ERROR_STATUS = 599;

// What keeps a reply from being decoded: the transport or an error status.
std::optional<std::string> failure_of(const HttpOutcome& outcome) {
    // The transport comes first, so its error wins over any status. A 404 gives "HTTP status 404";
    // a status outside 400 to 599 goes on to the decoder.
    if (!outcome.completed) {
        return outcome.error;
    }
    if (outcome.status >= FIRST_ERROR_STATUS && outcome.status <= LAST_ERROR_STATUS) {
        return "HTTP status " + std::to_string(outcome.status);
    }
    return std::nullopt;
}

// The decoded reply of one request, or the text of what went wrong: the
// transport, an error status or the decoder.
Decoded request_json(ProxyRoute& route, const DrawDeadline& deadline, std::string_view path,
                     std::string_view body = {}) {
    HttpOutcome outcome = http_request(route, deadline, path, body);
    if (auto failure = failure_of(outcome)) {
        return {std::nullopt, std::move(*failure)};
    }
    return decode_json(outcome.body);
}

// The same for the generate request, whose reply is read for the OTP's text too.
GenerateReply request_otp(ProxyRoute& route, const DrawDeadline& deadline) {
    HttpOutcome outcome = http_request(route, deadline, GENERATE_PATH, otp_generate_body());
    if (auto failure = failure_of(outcome)) {
        return {{std::nullopt, std::move(*failure)}, std::nullopt};
    }
    return decode_generate_reply(outcome.body);
}

std::string json_string(std::string_view text) {
    return write_json(Json(text), true);
}

}  // namespace

// `text` is written from `value` because `decoded` has been moved from by then. Members are
// initialized in the order the class declares them, so `value` has to be declared before `text`.
Otp::Otp(Json decoded) : value(std::move(decoded)), text(write_json(value, true)) {}

Otp::Otp(Json decoded, std::string json_text)
    : value(std::move(decoded)), text(std::move(json_text)) {}

std::string otp_generate_body() {
    return "{\"appName\": " + json_string(APP_NAME) + ", \"userId\": " + json_string(USER_ID) + "}";
}

// The OTP's text is already JSON and goes in as it stands: a string brings its own quotes, a
// number has none. Passing it through json_string would quote it a second time.
std::string otp_verify_body(const Otp& otp) {
    return "{\"appName\": " + json_string(APP_NAME) + ", \"userId\": " + json_string(USER_ID) +
           ", \"otp\": " + otp.text + "}";
}

std::optional<Otp> get_otp() {
    // Made before the route, since finding the route is held to the same deadline.
    const DrawDeadline deadline;
    ProxyRoute route = proxy_route(API_BASE, deadline);
    return get_otp(route, deadline);
}

std::optional<Otp> get_otp(ProxyRoute& route, const DrawDeadline& deadline) {
    GenerateReply reply = request_otp(route, deadline);
    std::optional<Json>& value = reply.decoded.value;
    if (!value) {
        write_diagnostic(OTP_GENERATE_FAILED, reply.decoded.error);
        return std::nullopt;
    }
    if (!value->is_object()) {
        write_diagnostic(OTP_GENERATE_FAILED, "reply is not a JSON object");
        return std::nullopt;
    }
    // Only the iterator is const. The element it points to, inside `reply`, is moved out below.
    const auto otp = value->find("otp");
    if (otp == value->end() || !json_truthy(*otp)) {
        write_diagnostic(OTP_GENERATE_FAILED, OTP_GENERATE_FAILED);
        return std::nullopt;
    }
    // The text read from the reply is preferred; without it the one-argument constructor writes
    // the text anew from the value.
    if (reply.otp_text) {
        return Otp(std::move(*otp), std::move(*reply.otp_text));
    }
    return Otp(std::move(*otp));
}

Json verify_otp(const Otp& otp) {
    const DrawDeadline deadline;
    ProxyRoute route = proxy_route(API_BASE, deadline);
    return verify_otp(otp, route, deadline);
}

// Gives false for a failed request, a reply that is no object and a missing "success". Otherwise
// the member is returned as it came, whatever its JSON type, and the caller judges it with
// json_truthy.
Json verify_otp(const Otp& otp, ProxyRoute& route, const DrawDeadline& deadline) {
    Decoded reply = request_json(route, deadline, VERIFY_PATH, otp_verify_body(otp));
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
    const DrawDeadline deadline;
    // Every request of the draw goes to the same origin, so by the same route,
    // and each signs in to its proxy as the one before it was let in.
    ProxyRoute route = proxy_route(API_BASE, deadline);
    const std::optional<Otp> otp = get_otp(route, deadline);
    if (!otp) {
        return std::nullopt;
    }
    if (!json_truthy(verify_otp(*otp, route, deadline))) {
        // After a failed verify request this is the second diagnostic, as verify_otp has written
        // its own; after a falsy "success" it is the only one.
        write_diagnostic(OTP_NOT_PASSED);
        return std::nullopt;
    }
    Decoded reply = request_json(route, deadline, OMIKUJI_PATH);
    if (!reply.value) {
        write_diagnostic(FETCH_FAILED, reply.error);
        return std::nullopt;
    }
    // The reply is handed on with no check of its JSON type. A member of a local is not moved
    // implicitly, so without std::move it would be copied.
    return std::move(reply.value);
}

}  // namespace sorafuda
