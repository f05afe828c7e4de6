#pragma once

#include <string>
#include <string_view>

namespace sorafuda {

// The labels of the client's diagnostic lines, one for each step of a draw.
inline constexpr std::string_view OTP_GENERATE_FAILED = "OTP取得失敗";
inline constexpr std::string_view OTP_VERIFY_FAILED = "OTP認証失敗";
inline constexpr std::string_view OTP_NOT_PASSED = "OTP検証失敗";
inline constexpr std::string_view FETCH_FAILED = "取得失敗";

// `line` made fit for one line of a terminal or a log: every control character
// (C0, DEL, C1) and the Unicode line and paragraph separators become blanks,
// every byte that is not part of well-formed UTF-8 becomes U+FFFD, and text past
// limits::MAX_DIAGNOSTIC_BYTES is cut at a character boundary and marked with
// "…". A server's words reach diagnostics through error texts (a decoder quotes
// what it choked on), and none of them may start a new line, steer a terminal
// or fill a log.
std::string diagnostic_line(std::string_view line);

// Writes diagnostic_line(line) and a newline to standard output and flushes it,
// so that a reader of a pipe sees it at once.
void write_diagnostic(std::string_view line);

// The line "<label>: <error>".
void write_diagnostic(std::string_view label, std::string_view error);

}  // namespace sorafuda
