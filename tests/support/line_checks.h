#pragma once

#include "src/core/limits.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

// Checks on the diagnostic lines the client writes.
namespace sorafuda::testing {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether `line` is fit for one line of a terminal: well-formed, no control
// character, no line separator, and no longer than a diagnostic line may be.
inline ::testing::AssertionResult is_clean_line(const std::string& line) {
    if (!is_wellformed_utf8(line)) {
        return ::testing::AssertionFailure() << "ill-formed UTF-8";
    }
    if (line.size() > limits::MAX_DIAGNOSTIC_BYTES + std::string("…").size()) {
        return ::testing::AssertionFailure() << line.size() << " bytes long";
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F) ||
            line.compare(i, 3, "\u2028") == 0 || line.compare(i, 3, "\u2029") == 0) {
            return ::testing::AssertionFailure() << "control or separator at byte " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

// Far longer than any line the client means to write, far shorter than a reply
// it may quote: held apart from the client's own cap, so a test still sees a
// line that carries a whole reply if that cap goes.
inline constexpr std::size_t READABLE_LINE_BYTES = 4096;

// Every line is clean, readable and matches its pattern; a pattern that ends in
// '*' stands for every line that starts with what is before it.
inline void expect_lines(const std::vector<std::string>& actual,
                         const std::vector<std::string>& expected, const std::string& context) {
    ASSERT_EQ(actual.size(), expected.size()) << context << "\n"
                                              << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(is_clean_line(actual[i])) << context << ": " << actual[i].substr(0, 200);
        EXPECT_LE(actual[i].size(), READABLE_LINE_BYTES) << context;
        if (!expected[i].empty() && expected[i].back() == '*') {
            EXPECT_EQ(actual[i].rfind(expected[i].substr(0, expected[i].size() - 1), 0), 0u)
                << context << ": " << actual[i];
        } else {
            EXPECT_EQ(actual[i], expected[i]) << context;
        }
    }
}

}  // namespace sorafuda::testing
