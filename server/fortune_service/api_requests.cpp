/*
 * Turns the raw body of a generate or verify request into a typed struct: the text is parsed once,
 * then each member is looked up and checked in turn. The first check to fail throws BadRequest, so
 * a caller gets a complete request or none.
 */
#include "server/fortune_service/api_requests.h"

#include "server/fortune_service/otp_store.h"
#include "server/fortune_service/service_limits.h"

#include <nlohmann/json.hpp>

namespace sorafuda::server {
namespace {

using nlohmann::json;

json parse_object(std::string_view body) {
    // With exceptions off, malformed text comes back as a discarded value, which has to be ruled
    // out before the type is looked at.
    json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        throw BadRequest("the body is not valid JSON");
    }
    if (!parsed.is_object()) {
        throw BadRequest("the body must be a JSON object");
    }
    return parsed;
}

std::string id_member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw BadRequest(std::string("missing member \"") + name + "\"");
    }
    if (!found->is_string()) {
        throw BadRequest(std::string("\"") + name + "\" must be a string");
    }
    const auto& value = found->get_ref<const std::string&>();
    // size() counts bytes, so a character that takes three bytes in UTF-8 uses up three of the
    // limit.
    if (value.empty() || value.size() > MAX_ID_BYTES) {
        throw BadRequest(std::string("\"") + name + "\" must be 1 to " +
                         std::to_string(MAX_ID_BYTES) + " bytes long");
    }
    return value;
}

std::string otp_member(const json& object) {
    const auto found = object.find("otp");
    if (found == object.end()) {
        throw BadRequest("missing member \"otp\"");
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    // The range is tested on 64 bits before the cast; otherwise 4294967338 would wrap to 42 and
    // pass as a valid code.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() < OTP_SPACE) {
        return format_otp(static_cast<std::uint32_t>(found->get<std::uint64_t>()));
    }
    // Reached by -1, 42.0 or an integer of OTP_SPACE and above.
    if (found->is_number()) {
        return {};
    }
    throw BadRequest("\"otp\" must be a string or a number");
}

}  // namespace

GenerateRequest parse_generate_request(std::string_view body) {
    const json object = parse_object(body);
    return GenerateRequest{id_member(object, "appName"), id_member(object, "userId")};
}

VerifyRequest parse_verify_request(std::string_view body) {
    const json object = parse_object(body);
    // Braced initialisers run left to right, so with several bad members the error names appName
    // first and otp last.
    return VerifyRequest{id_member(object, "appName"), id_member(object, "userId"),
                         otp_member(object)};
}

}  // namespace sorafuda::server
