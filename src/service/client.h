#pragma once

#include "src/core/json_text.h"

#include <optional>
#include <string_view>

// The fortune service client. Each operation blocks until its requests end,
// reports its own failures as one line on standard output and gives an empty
// result; nothing is thrown. They share no mutable state and may run on any thread.
namespace sorafuda {

// A one-time password for APP_NAME and USER_ID, with the JSON kind the service
// gave it; nullopt on failure.
std::optional<Json> get_otp();

// The service's "success" member for `otp`, unchanged; false when the member is
// absent or the request failed. Judge it with json_truthy.
Json verify_otp(const Json& otp);

// One whole draw: an OTP, its verification and, only if that passes, a fortune
// reply of any JSON kind, uninspected; nullopt on failure.
std::optional<Json> fetch_omikuji();

// The exact bodies of the two POSTs, pure ASCII.
std::string otp_generate_body();
std::string otp_verify_body(const Json& otp);

}  // namespace sorafuda
