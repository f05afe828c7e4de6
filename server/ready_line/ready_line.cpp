#include "server/ready_line/ready_line.h"

#include <charconv>

namespace sorafuda::server {

namespace {

// The line's fixed parts, here alone: both the line and its form in the help are made of them.
constexpr std::string_view WORD = "listening ";
constexpr std::string_view SCHEME = "https://";
constexpr std::string_view CA = " ca=";
constexpr int MAX_PORT = 65535;

}  // namespace

std::string ReadyLine::address() const {
    return std::string(SCHEME) + host + ':' + std::to_string(port);
}

std::string format_ready_line(const ReadyLine& ready) {
    return std::string(WORD) + ready.address() + std::string(CA) + ready.ca;
}

std::string ready_line_form() {
    return std::string(WORD) + std::string(SCHEME) + "HOST:PORT" + std::string(CA) + "PATH";
}

std::optional<ReadyLine> parse_ready_line(std::string_view line) {
    if (line.substr(0, WORD.size()) != WORD || line.substr(WORD.size(), SCHEME.size()) != SCHEME) {
        return std::nullopt;
    }
    line.remove_prefix(WORD.size() + SCHEME.size());
    ReadyLine ready;

    // The host runs to its closing bracket if it opens with one, else to the first colon;
    // the port follows that colon.
    const std::size_t host_end =
        line.substr(0, 1) == "[" ? line.find(']') + 1 : line.find_first_of(": ");
    if (host_end == 0 || host_end == std::string_view::npos || host_end >= line.size() ||
        line[host_end] != ':') {
        return std::nullopt;
    }
    ready.host = std::string(line.substr(0, host_end));
    if (ready.host == "[]") {
        return std::nullopt;
    }
    line.remove_prefix(host_end + 1);

    // A port in plain decimal, without sign or leading zero.
    if (line.empty() || line[0] < '1' || line[0] > '9') {
        return std::nullopt;
    }
    const auto [port_end, error] =
        std::from_chars(line.data(), line.data() + line.size(), ready.port);
    const auto digits = static_cast<std::size_t>(port_end - line.data());
    if (error != std::errc() || ready.port > MAX_PORT) {
        return std::nullopt;
    }
    line.remove_prefix(digits);

    if (line.substr(0, CA.size()) != CA) {
        return std::nullopt;
    }
    ready.ca = std::string(line.substr(CA.size()));
    if (ready.ca.find_first_of("\r\n") != std::string::npos) {
        return std::nullopt;
    }
    return ready;
}

}  // namespace sorafuda::server
