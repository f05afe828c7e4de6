#pragma once

#include <string_view>

namespace sorafuda::server {

// Writes `line` and a newline to standard error in one write, so lines from several threads
// never interleave.
void log_to_stderr(std::string_view line);

}  // namespace sorafuda::server
