#include "src/core/diagnostics.h"
#include "src/core/limits.h"
#include "tests/support/line_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace sorafuda::testing {
namespace {

TEST(DiagnosticLine, ControlsAndSeparatorsBecomeBlanksAndBadBytesBecomeReplacements) {
    const std::string replacement = "\uFFFD";
    const struct {
        const char* name;
        std::string text;
        std::string line;
    } cases[] = {
        {"newlines and tab", "a\nb\r\nc\td", "a b  c d"},
        {"escape and DEL", "\x1B[2J\x7F", " [2J "},
        {"C1 control introducer",
         "x\xC2\x9B"
         "31m",
         "x 31m"},
        {"next line",
         "a\xC2\x85"
         "b",
         "a b"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a b c"},
        {"Japanese and emoji are kept", "取得失敗: 大吉 😀", "取得失敗: 大吉 😀"},
        {"lone invalid bytes",
         "a\xFF\xFE"
         "b",
         "a" + replacement + replacement + "b"},
        {"overlong slash", "\xC0\xAF", replacement + replacement},
        {"surrogate half", "\xED\xA0\x80", replacement + replacement + replacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
        {"cut short at the end", "大\xE5\xA4", "大" + replacement + replacement},
        {"lead byte eating a newline", "\xE5\n", replacement + " "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diagnostic_line(c.text), c.line) << c.name;
        EXPECT_TRUE(is_clean_line(diagnostic_line(c.text))) << c.name;
    }
}

TEST(DiagnosticLine, LongTextIsCutAtACharacterBoundaryAndMarked) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"ASCII", std::string(10 * limits::MAX_DIAGNOSTIC_BYTES, 'x')},
        {"three-byte characters",
         [] {
             std::string many;
             for (std::size_t i = 0; i < limits::MAX_DIAGNOSTIC_BYTES; ++i) many += "吉";
             return many;
         }()},
        {"bad bytes", std::string(limits::MAX_DIAGNOSTIC_BYTES, '\xFF')},
    };
    for (const auto& c : cases) {
        const std::string line = diagnostic_line(c.text);
        EXPECT_TRUE(is_clean_line(line)) << c.name;
        EXPECT_GT(line.size(), limits::MAX_DIAGNOSTIC_BYTES - 4) << c.name;
        EXPECT_EQ(line.substr(line.size() - 3), "…") << c.name;
    }
    const std::string fits(limits::MAX_DIAGNOSTIC_BYTES, 'x');
    EXPECT_EQ(diagnostic_line(fits), fits);
}

TEST(DiagnosticLine, WrittenLineIsTheCleanedTextAndOneNewline) {
    ::testing::internal::CaptureStdout();
    write_diagnostic("取得失敗", "bad\nreply\xFF");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "取得失敗: bad reply\uFFFD\n");
}

}  // namespace
}  // namespace sorafuda::testing
