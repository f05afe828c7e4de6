#pragma once

#include <string>
#include <string_view>

namespace sorafuda::server {

// The path of a request target: what precedes any '?', with %XX escapes decoded (a malformed
// escape is kept as it is). A target in absolute form ("https://host:port/path") gives the
// path after its authority.
std::string request_path(std::string_view target);

}  // namespace sorafuda::server
