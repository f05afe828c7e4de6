/*
 * Checks how request bodies are read: which otp values come through as codes, which are refused
 * with BadRequest, and what an id must be. The tests splice a raw JSON value into a fixed body, so
 * a value of the wrong kind can be sent as easily as a good one.
 */
#include "server/fortune_service/api_requests.h"
#include "server/fortune_service/service_limits.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using sorafuda::server::BadRequest;
using sorafuda::server::MAX_ID_BYTES;
using sorafuda::server::parse_generate_request;
using sorafuda::server::parse_verify_request;

// otp_json is JSON source, not a plain string: "123" needs its own quotes, while 123 without them
// is sent as a number.
std::string verify_body(const std::string& otp_json) {
    return R"({"appName":"app","userId":"alice","otp":)" + otp_json + "}";
}

TEST(VerifyRequestOtp, StringsAreTakenAsGivenAndIntegersAsPaddedDigits) {
    struct Case {
        const char* otp_json;
        const char* expected;
    };
    const Case cases[] = {
        {R"("012345")", "012345"},
        {R"(" 12345")", " 12345"},  // no trimming: it cannot match, as the caller sent it
        {"12345", "012345"},
        {"0", "000000"},
        {"999999", "999999"},
        // Numbers that are no OTP become a code that never matches.
        {"1000000", ""},
        {"-1", ""},
        {"12345.0", ""},
        {"1e5", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_verify_request(verify_body(c.otp_json)).otp, c.expected) << c.otp_json;
    }
}

TEST(VerifyRequestOtp, OtherKindsAreBadRequests) {
    for (const char* otp_json : {"true", "null", "[]", "{}", R"(["123456"])"}) {
        EXPECT_THROW(parse_verify_request(verify_body(otp_json)), BadRequest) << otp_json;
    }
    EXPECT_THROW(parse_verify_request(R"({"appName":"app","userId":"alice"})"), BadRequest);
}

TEST(RequestIds, MustBeNonEmptyStringsWithinTheSizeCap) {
    const std::string longest(MAX_ID_BYTES, 'u');
    const auto body = [](const std::string& user_json) {
        return R"({"appName":"app","userId":)" + user_json + "}";
    };
    EXPECT_EQ(parse_generate_request(body('"' + longest + '"')).user_id, longest);
    // An unknown member is ignored, and the order of members does not matter.
    EXPECT_EQ(parse_generate_request(R"({"userId":"u","appName":"a","extra":1})").app_name, "a");

    // The second value is one byte over the cap that longest just met, so the limit is held from
    // both sides.
    for (const std::string& bad :
         {std::string(R"("")"), '"' + longest + "u\"", std::string("42"), std::string("null")}) {
        EXPECT_THROW(parse_generate_request(body(bad)), BadRequest) << bad;
        EXPECT_THROW(parse_verify_request(R"({"appName":"app","otp":"1","userId":)" + bad + "}"),
                     BadRequest)
            << bad;
    }
}

}  // namespace
