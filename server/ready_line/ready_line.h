#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorafuda::server {

// Where a running local service can be reached, as its ready line (ready_line_form()) tells.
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

// The ready line with HOST, PORT and PATH in place of its values, as the service's help shows it.
std::string ready_line_form();

// The line without its line end; nothing unless it is a ready line.
std::optional<ReadyLine> parse_ready_line(std::string_view line);

}  // namespace sorafuda::server
