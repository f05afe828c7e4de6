#pragma once

#include <string_view>

namespace sorafuda {

// Writes one diagnostic line to standard output and flushes it, so that a reader
// of a pipe sees it at once. Control characters in `line` (a server's words may
// reach it through an error text) become blanks, keeping it one line.
void write_diagnostic(std::string_view line);

// The line "<label>: <error>".
void write_diagnostic(std::string_view label, std::string_view error);

}  // namespace sorafuda
