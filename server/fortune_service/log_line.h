#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sorafuda::server {

// The log line of one request: method, path, status and time taken, with control characters
// from the network replaced so they cannot forge lines. `elapsed` unset: the request was never
// read far enough to time.
std::string log_line(std::string_view method, std::string_view path, int status,
                     std::optional<std::chrono::steady_clock::duration> elapsed);

// Log lines for the service's own troubles, made safe like log_line's fields.
std::string internal_error_line(std::string_view what);

}  // namespace sorafuda::server
