/*
 * Reduces an HTTP request target to its decoded path in three ordered steps: cut the query, drop
 * scheme and authority, decode escapes. Since decoding comes last, an escaped '?' (%3F) stays part
 * of the path instead of starting a query.
 */
#include "server/fortune_service/request_target.h"

#include <algorithm>
#include <cctype>

namespace sorafuda::server {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string request_path(std::string_view target) {
    std::string_view raw = target.substr(0, target.find('?'));
    // The absolute form a client sends through a proxy names the resource its path names: what
    // follows the authority, or "/" when nothing does.
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (raw.size() >= scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), raw.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            const std::size_t path_at = raw.find('/', scheme.size());
            raw = path_at == std::string_view::npos ? std::string_view("/") : raw.substr(path_at);
            break;
        }
    }
    std::string path;
    path.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The bound keeps both digit reads inside `raw`. "%41" gives 4 * 16 + 1 = 65, 'A'; "%4"
        // and "%zz" are copied unchanged.
        const int high = raw[i] == '%' && i + 2 < raw.size() ? hex_digit(raw[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(raw[i + 2]) : -1;
        if (low >= 0) {
            path += static_cast<char>(high * 16 + low);
            // Together with the loop's own step this passes the whole escape. Decoded characters
            // are not looked at again, so "%2541" gives "%41", not "A".
            i += 2;
        } else {
            path += raw[i];
        }
    }
    return path;
}

}  // namespace sorafuda::server
