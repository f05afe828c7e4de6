/*
 * Builds the text of single log lines, without a trailing newline. Text from outside is cleaned
 * and cut in one helper, while the status and the time are formatted here and need neither.
 */
#include "server/fortune_service/log_line.h"

#include "server/fortune_service/service_limits.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sorafuda::server {
namespace {

// Paths and methods come from the network; a control character must not forge log lines.
std::string printable(std::string_view text) {
    std::string out(text.substr(0, MAX_LOGGED_FIELD_BYTES));
    // Without the cast, bytes from 0x80 up are negative where char is signed, so they would test
    // below 0x20 and turn UTF-8 text into question marks.
    std::replace_if(
        out.begin(), out.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }, '?');
    // `out` is already cut, so the input's size is what tells: 200 bytes stay as they are, 201
    // become the first 200 plus "...".
    if (text.size() > MAX_LOGGED_FIELD_BYTES) {
        out += "...";
    }
    return out;
}

}  // namespace

std::string log_line(std::string_view method, std::string_view path, int status,
                     std::optional<std::chrono::steady_clock::duration> elapsed) {
    std::string taken = "-";
    if (elapsed) {
        const std::chrono::duration<double, std::milli> ms = *elapsed;
        std::array<char, 32> buffer{};
        std::snprintf(buffer.data(), buffer.size(), "%.1fms", ms.count());
        taken = buffer.data();
    }
    return printable(method) + ' ' + printable(path) + ' ' + std::to_string(status) + ' ' + taken;
}

std::string internal_error_line(std::string_view what) {
    return "internal error: " + printable(what);
}

}  // namespace sorafuda::server
