#include "src/core/json_text.h"
#include "src/core/limits.h"

#include <gtest/gtest.h>

namespace sorafuda {
namespace {

TEST(JsonTruthy, FollowsTheValueNotItsSpelling) {
    const struct {
        const char* json;
        bool truthy;
    } cases[] = {
        {"null", false},
        {"false", false},
        {"0", false},
        {"-0", false},
        {"0.0", false},
        {"\"\"", false},
        {"[]", false},
        {"{}", false},
        {"true", true},
        {"1", true},
        {"-1", true},
        {"0.5", true},
        {"1e-300", true},
        {"\"0\"", true},
        {"\"false\"", true},
        {"\" \"", true},
        {"[0]", true},
        {"[null]", true},
        {"{\"a\": null}", true},
        {"18446744073709551615", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_truthy(Json::parse(c.json)), c.truthy) << c.json;
    }
}

TEST(DecodeJson, AcceptsOneWholeTextOnly) {
    const struct {
        std::string text;
        bool decodes;
    } cases[] = {
        {R"({"a": [1, 2.0, "x"]})", true},
        {"  \"bare\"  ", true},
        {"", false},
        {"   ", false},
        {"{} {}", false},
        {"{\"a\": 1", false},
        {"\"\xff\"", false},     // invalid UTF-8
        {R"("\ud800")", false},  // lone surrogate
        {"1e400", false},        // beyond a double
        {std::string(limits::MAX_JSON_DEPTH, '[') + std::string(limits::MAX_JSON_DEPTH, ']'), true},
        {std::string(limits::MAX_JSON_DEPTH + 1, '[') +
             std::string(limits::MAX_JSON_DEPTH + 1, ']'),
         false},
        {std::string(100000, '{'), false},
    };
    for (const auto& c : cases) {
        const Decoded decoded = decode_json(c.text);
        EXPECT_EQ(decoded.value.has_value(), c.decodes) << c.text.substr(0, 40);
        EXPECT_EQ(decoded.error.empty(), c.decodes) << c.text.substr(0, 40);
    }
}

TEST(DecodeJson, DuplicateKeysKeepTheLast) {
    EXPECT_EQ(decode_json(R"({"otp": 1, "otp": 2})").value->at("otp"), 2);
}

TEST(WriteJson, BlankAfterEveryColonAndComma) {
    const struct {
        const char* json;
        const char* ascii;
        const char* readable;
    } cases[] = {
        {R"({"b": [1, {"c": null}], "a": "x"})", R"({"a": "x", "b": [1, {"c": null}]})",
         R"({"a": "x", "b": [1, {"c": null}]})"},
        {R"("大吉")", R"("\u5927\u5409")", R"("大吉")"},
        {R"("😀")", R"("\ud83d\ude00")", R"("😀")"},
        {R"("tab\tquote\"")", R"("tab\tquote\"")", R"("tab\tquote\"")"},
        {"2.0", "2.0", "2.0"},
        {"1e16", "1e+16", "1e+16"},
        {"-12", "-12", "-12"},
        {"[]", "[]", "[]"},
        {"{}", "{}", "{}"},
    };
    for (const auto& c : cases) {
        const Json value = Json::parse(c.json);
        EXPECT_EQ(write_json(value, true), c.ascii) << c.json;
        EXPECT_EQ(write_json(value, false), c.readable) << c.json;
    }
}

}  // namespace
}  // namespace sorafuda
