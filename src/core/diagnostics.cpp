#include "src/core/diagnostics.h"

#include "src/core/limits.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sorafuda {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view CUT_MARK = "\xE2\x80\xA6";     // U+2026

constexpr char32_t LINE_SEPARATOR = 0x2028;
constexpr char32_t PARAGRAPH_SEPARATOR = 0x2029;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of `text` and the
// character it encodes, or a length of 0 when there is none: overlong forms,
// surrogates and values past U+10FFFF are not well-formed.
std::pair<std::size_t, char32_t> next_character(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return {1, lead};
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() < length) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!is_continuation(byte)) {
            return {0, 0};
        }
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {0, 0};
    }
    return {length, value};
}

bool breaks_the_line(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == LINE_SEPARATOR || c == PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string diagnostic_line(std::string_view line) {
    std::string out;
    out.reserve(std::min(line.size(), limits::MAX_DIAGNOSTIC_BYTES) + CUT_MARK.size());
    while (!line.empty()) {
        const auto [length, c] = next_character(line);
        std::string_view piece = REPLACEMENT;
        if (length == 0) {
            line.remove_prefix(1);
        } else {
            piece = breaks_the_line(c) ? std::string_view(" ") : line.substr(0, length);
            line.remove_prefix(length);
        }
        if (out.size() + piece.size() > limits::MAX_DIAGNOSTIC_BYTES) {
            out += CUT_MARK;
            break;
        }
        out += piece;
    }
    return out;
}

void write_diagnostic(std::string_view line) {
    std::string text = diagnostic_line(line);
    text += '\n';
    // One fwrite per line: stdio locks the stream, so lines from two threads
    // never interleave.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void write_diagnostic(std::string_view label, std::string_view error) {
    std::string line(label);
    line += ": ";
    line += error;
    write_diagnostic(line);
}

}  // namespace sorafuda
