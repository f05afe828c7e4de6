#include "src/service/generate_reply.h"

#include "src/core/limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The generate reply read in one pass: the value and errors of any reply, and
// the text of the OTP's number that its value cannot give back.
namespace sorafuda {
namespace {

std::string nested(int depth, const std::string& inside) {
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(GenerateReply, DecodesAsAnyReplyDoes) {
    const struct {
        std::string text;
        bool decodes;
    } cases[] = {
        {R"({"otp": 1.50, "a": [1, 2.0, "x", {"otp": null}]})", true},
        {R"({"otp": "1", "otp": {"b": []}})", true},
        {R"([{"otp": 2.5}, 3])", true},
        {"  \"bare\"  ", true},
        {"-0.0", true},
        {"", false},
        {"   ", false},
        {R"({"otp": 1.50} {})", false},
        {R"({"otp": 1.50)", false},
        {"{\"otp\": \"\xff\"}", false},   // invalid UTF-8
        {R"({"otp": "\ud800"})", false},  // lone surrogate
        {R"({"otp": 1e400})", false},     // beyond a double
        {nested(limits::MAX_JSON_DEPTH, "1.5"), true},
        {nested(limits::MAX_JSON_DEPTH + 1, "1.5"), false},
        {R"({"otp": )" + nested(limits::MAX_JSON_DEPTH - 1, "") + "}", true},
        {R"({"otp": )" + nested(limits::MAX_JSON_DEPTH, "") + "}", false},
        {std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const GenerateReply reply = decode_generate_reply(c.text);
        const Decoded decoded = decode_json(c.text);
        EXPECT_EQ(reply.decoded.value.has_value(), c.decodes);
        EXPECT_EQ(reply.decoded.value, decoded.value);
        EXPECT_EQ(reply.decoded.error, decoded.error);
        if (!c.decodes) {
            EXPECT_EQ(reply.otp_text, std::nullopt);
        }
    }
}

TEST(GenerateReply, KeepsTheTextOfTheLastTopLevelOtpNumber) {
    const struct {
        const char* text;
        std::optional<std::string> otp_text;
    } cases[] = {
        {R"({"otp": 1.50})", "1.50"},
        {R"({"otp": "1.50"})", std::nullopt},
        {R"({"otp": [2.50]})", std::nullopt},
        {R"({"otp": -0.000100})", "-0.000100"},
        {R"({"otp": 1E+3})", "1E+3"},
        // Beyond 64 bits an integer is held as a double; within them its value
        // writes it as the reply did.
        {R"({"otp": 123456789012345678901234})", "123456789012345678901234"},
        {R"({"otp": 123456})", std::nullopt},
        {R"({"otp": -9223372036854775809})", "-9223372036854775809"},
        {R"({"otp": -42})", std::nullopt},
        // Only the outermost object's member counts, and of several the last.
        {R"({"x": {"otp": 9.90}})", std::nullopt},
        {R"([{"otp": 9.90}])", std::nullopt},
        {R"({"otp": 1.10, "x": {"otp": 9.90}})", "1.10"},
        {R"({"a": 7.50, "otp": 2.0, "b": 3.25})", "2.0"},
        {R"({"otp": 1.50, "otp": 2.250})", "2.250"},
        {R"({"otp": 1.50, "otp": "x"})", std::nullopt},
        {R"({"otp": 1.50, "otp": {"otp": 2.5}})", std::nullopt},
        {R"({"otp": "x", "otp": 3.50})", "3.50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const GenerateReply reply = decode_generate_reply(c.text);
        EXPECT_TRUE(reply.decoded.value);
        EXPECT_EQ(reply.otp_text, c.otp_text);
        if (reply.decoded.value && reply.otp_text) {
            EXPECT_EQ(Json::parse(*reply.otp_text), reply.decoded.value->at("otp"));
        }
    }
}

}  // namespace
}  // namespace sorafuda
