#include "service/diagnostics.h"

#include <cstdio>
#include <string>

namespace sorafuda {

void write_diagnostic(std::string_view line) {
    std::string text(line);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = ' ';
        }
    }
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
