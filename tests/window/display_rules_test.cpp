/*
 * Checks the text that JSON from a fortune reply turns into: a lone value, the result and comment,
 * and the update time. Tables pair raw JSON with the expected text, and a failing row prints its
 * JSON. A missing optional and an empty string count as different outcomes throughout. The time
 * tests also depend on the process-wide TZ variable, so they pick a zone before converting and
 * their fixture puts the old one back.
 */
#include "src/window/display_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace sorafuda {
namespace {

using Text = std::optional<std::string>;
// Stands for no text at all. It never compares equal to "", so a row can tell the two apart.
const Text KEEP = std::nullopt;

// Numbers are printed from their parsed value, not copied: 2.50 gives 2.5 and 1E-5 gives 1e-05,
// while 2.0 keeps its fraction. The largest unsigned 64-bit integer must keep every digit, which a
// double could not hold.
TEST(LabelText, EachKindOfValue) {
    const struct {
        const char* json;
        Text shown;
    } cases[] = {
        {R"("大吉")", "大吉"},
        {R"("<b>kept as written</b>")", "<b>kept as written</b>"},
        {R"("")", ""},
        {"42", "42"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"2.0", "2.0"},
        {"2.50", "2.5"},
        {"1e16", "1e+16"},
        {"1E-5", "1e-05"},
        {"0.1", "0.1"},
        {"true", "true"},
        {"false", "false"},
        {R"([1, "吉"])", R"([1, "吉"])"},
        {R"({"a": {"b": []}})", R"({"a": {"b": []}})"},
        {"null", KEEP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label_text(Json::parse(c.json)), c.shown) << c.json;
    }
}

// An empty, null or zero message gives way to the comment, but the string "0" is text and stays. A
// missing member gives "", whereas a null result, or a null comment that is fallen back on, gives
// KEEP.
TEST(ResultAndComment, MembersAndTheirFallbacks) {
    const struct {
        const char* reply;
        Text result;
        Text comment;
    } cases[] = {
        {R"({"result": "大吉", "message": "m", "comment": "c"})", "大吉", "m"},
        {R"({"message": "", "comment": "c"})", "", "c"},
        {R"({"message": null, "comment": "c"})", "", "c"},
        {R"({"message": 0, "comment": 5})", "", "5"},
        {R"({"message": "0", "comment": "c"})", "", "0"},
        {R"({"message": ""})", "", ""},
        {R"({"message": "", "comment": ""})", "", ""},
        {R"({"message": "", "comment": null})", "", KEEP},
        {R"({"result": null})", KEEP, ""},
        {R"({"result": 2.0, "comment": 1})", "2.0", "1"},
        {R"({})", "", ""},
    };
    for (const auto& c : cases) {
        const Json reply = Json::parse(c.reply);
        EXPECT_EQ(result_text(reply), c.result) << c.reply;
        EXPECT_EQ(comment_text(reply), c.comment) << c.reply;
    }
}

// Fixes the zone the local time is shown in for the length of a test.
class UpdateTime : public ::testing::Test {
  protected:
    // Copies the value, because a later setenv may invalidate the pointer getenv returned. With TZ
    // unset, saved_ stays empty and TearDown removes the variable instead of setting it.
    void SetUp() override {
        if (const char* zone = std::getenv("TZ")) {
            saved_ = zone;
        }
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void use_zone(const char* zone) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed TZ; localtime_r need not reread it by itself.
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(UpdateTime, InUtc) {
    use_zone("UTC");
    // Numbers are milliseconds: 999.999 stays in second 0, 999.9999 rounds up to second 1, and -1
    // falls in the second before the epoch. Zero or "" in timestamp_unix passes to timestamp. Text
    // that is no finite number, and times outside years 1 to 9999, appear as written or printed.
    const struct {
        const char* reply;
        Text shown;
    } cases[] = {
        {R"({"timestamp_unix": 1000})", "更新時間: 1970-01-01 00:00:01"},
        {R"({"timestamp_unix": 1700000000999})", "更新時間: 2023-11-14 22:13:20"},
        {R"({"timestamp_unix": 999.999})", "更新時間: 1970-01-01 00:00:00"},
        {R"({"timestamp_unix": 999.9999})", "更新時間: 1970-01-01 00:00:01"},
        {R"({"timestamp_unix": -1})", "更新時間: 1969-12-31 23:59:59"},
        {R"({"timestamp_unix": -1000})", "更新時間: 1969-12-31 23:59:59"},
        {R"({"timestamp_unix": true})", "更新時間: 1970-01-01 00:00:00"},
        {R"({"timestamp_unix": "1000"})", "更新時間: 1970-01-01 00:00:01"},
        {R"({"timestamp_unix": " \t+2.5e3\n"})", "更新時間: 1970-01-01 00:00:02"},
        {R"({"timestamp_unix": 0, "timestamp": 2000})", "更新時間: 1970-01-01 00:00:02"},
        {R"({"timestamp_unix": "", "timestamp": "3000"})", "更新時間: 1970-01-01 00:00:03"},
        {R"({"timestamp_unix": 1000, "timestamp": 2000})", "更新時間: 1970-01-01 00:00:01"},
        {R"({"timestamp": "2024-01-01 12:00"})", "更新時間: 2024-01-01 12:00"},
        {R"({"timestamp": "--5"})", "更新時間: --5"},
        {R"({"timestamp": "nan"})", "更新時間: nan"},
        {R"({"timestamp": "1e999"})", "更新時間: 1e999"},
        {R"({"timestamp": [1000]})", "更新時間: [1000]"},
        {R"({"timestamp": {"ms": 1}})", R"(更新時間: {"ms": 1})"},
        {R"({"timestamp": -62135596800000})", "更新時間: 0001-01-01 00:00:00"},
        {R"({"timestamp": -62135596800001})", "更新時間: -62135596800001"},
        {R"({"timestamp": 253402300799999})", "更新時間: 9999-12-31 23:59:59"},
        {R"({"timestamp": 253402300800000})", "更新時間: 253402300800000"},
        {R"({"timestamp": 1e300})", "更新時間: 1e+300"},
        {R"({})", KEEP},
        {R"({"timestamp_unix": 0})", KEEP},
        {R"({"timestamp_unix": null, "timestamp": null})", KEEP},
        {R"({"timestamp": ""})", KEEP},
        {R"({"timestamp": false})", KEEP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_time_text(Json::parse(c.reply)), c.shown) << c.reply;
    }
}

TEST_F(UpdateTime, InTheMachinesZone) {
    use_zone("Asia/Tokyo");
    EXPECT_EQ(update_time_text(Json::parse(R"({"timestamp_unix": 1000})")),
              "更新時間: 1970-01-01 09:00:01");
    EXPECT_EQ(update_time_text(Json::parse(R"({"timestamp_unix": 1700000000999})")),
              "更新時間: 2023-11-15 07:13:20");
    // Changes zone within one test, so a zone remembered from the first calls would fail here:
    // five hours behind UTC, second 1 falls on the previous day.
    use_zone("America/New_York");
    EXPECT_EQ(update_time_text(Json::parse(R"({"timestamp_unix": 1000})")),
              "更新時間: 1969-12-31 19:00:01");
}

}  // namespace
}  // namespace sorafuda
