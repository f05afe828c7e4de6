#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorafuda::server {

// The ready line's form, as the service's help text shows it.
inline constexpr std::string_view READY_LINE_FORM = "listening https://HOST:PORT ca=PATH";

// Where a running local service can be reached, as its ready line (READY_LINE_FORM) tells.
// HOST is written as in a URL (an IPv6 address in brackets); PATH is the CA that signed the
// service's certificate, empty when the certificate was given rather than made, and may hold
// spaces, since it runs to the end of the line.
struct ReadyLine {
    std::string host;
    int port = 0;
    std::string ca;

    // "https://HOST:PORT", as the window's SORAFUDA_API_BASE takes it.
    std::string address() const;
};

std::string format_ready_line(const ReadyLine& ready);

// The line without its line end; nothing unless it is a ready line.
std::optional<ReadyLine> parse_ready_line(std::string_view line);

}  // namespace sorafuda::server
