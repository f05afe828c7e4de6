#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace sorafuda::server {

// A request body the API cannot use; what() is safe to send back to the caller.
class BadRequest : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct GenerateRequest {
    std::string app_name;
    std::string user_id;
};

struct VerifyRequest {
    std::string app_name;
    std::string user_id;
    // The OTP as the store keeps it: OTP_DIGITS decimal digits.
    std::string otp;
};

// Both throw BadRequest unless the body is a JSON object whose appName and userId are
// non-empty strings of at most MAX_ID_BYTES bytes; unknown members are ignored.
GenerateRequest parse_generate_request(std::string_view body);

// "otp" is a string, compared as given, or an integer: clients that round-trip the code
// through a number lose its leading zeros, so an integer in [0, OTP_SPACE) stands for its
// digits zero-padded to OTP_DIGITS. Any other number is a guess that cannot match (it
// still counts as a failed attempt); other kinds are a BadRequest.
VerifyRequest parse_verify_request(std::string_view body);

}  // namespace sorafuda::server
