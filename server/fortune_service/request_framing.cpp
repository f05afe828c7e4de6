#include "server/fortune_service/request_framing.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace sorafuda::server {
namespace {

constexpr int BAD_REQUEST = 400;
constexpr int NOT_IMPLEMENTED = 501;

std::string_view trim_whitespace(std::string_view text) {
    const auto is_ows = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_ows(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ows(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The codings of every Transfer-Encoding line, in order, lower-cased, parameters kept; empty
// list elements are skipped, as a recipient must (RFC 9110, 5.6.1).
std::vector<std::string> codings(const std::vector<std::string_view>& fields) {
    std::vector<std::string> all;
    for (std::string_view field : fields) {
        for (;;) {
            const auto comma = field.find(',');
            if (const auto coding = trim_whitespace(field.substr(0, comma)); !coding.empty()) {
                all.push_back(lower(coding));
            }
            if (comma == std::string_view::npos) {
                break;
            }
            field.remove_prefix(comma + 1);
        }
    }
    return all;
}

bool plain_number(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<int> framing_refusal(const RequestHead& head) {
    // A line that starts with whitespace continues the one before (obs-fold) or, right after
    // the request line, hides a field from readers that skip it; readers disagree on both.
    // The parser has refused bare LFs, so every line starts after a CRLF.
    if (head.raw.find("\r\n ") != std::string_view::npos ||
        head.raw.find("\r\n\t") != std::string_view::npos) {
        return BAD_REQUEST;
    }
    if (head.content_lengths.size() > 1 ||
        (head.content_lengths.size() == 1 &&
         !plain_number(trim_whitespace(head.content_lengths.front())))) {
        return BAD_REQUEST;
    }
    if (!head.transfer_encodings.empty()) {
        if (head.version == 10) {
            return BAD_REQUEST;
        }
        const auto all = codings(head.transfer_encodings);
        if (all.empty() || all.back() != "chunked" ||
            std::count(all.begin(), all.end(), "chunked") != 1) {
            return BAD_REQUEST;
        }
        if (all.size() > 1) {
            return NOT_IMPLEMENTED;
        }
    }
    if (head.hosts.size() > 1 || (head.version == 11 && head.hosts.empty())) {
        return BAD_REQUEST;
    }
    return std::nullopt;
}

}  // namespace sorafuda::server
