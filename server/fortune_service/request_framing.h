#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace sorafuda::server {

// What the framing rules need of a request header that the parser has accepted.
struct RequestHead {
    // 10 for HTTP/1.0, 11 for HTTP/1.1.
    unsigned version = 11;
    // The header as received, from the request line to the blank line that ends it.
    std::string_view raw;
    // Every value of each field, in the order received.
    std::vector<std::string_view> content_lengths;
    std::vector<std::string_view> transfer_encodings;
    std::vector<std::string_view> hosts;
};

// The rules of HTTP/1.1 message framing (RFC 9112) that the parser does not enforce itself.
// Returns the status to refuse `head` with, or none when its framing is sound. A refused
// request leaves the rest of its connection in doubt: the caller must close it.
//   400: whitespace-led lines (obs-fold, or before the first field); a Content-Length that is
//        not one plain number (also "58, 58", which some readers take as 58 and others
//        refuse); a Transfer-Encoding whose last coding is not chunked, or that names chunked
//        twice, or that comes in HTTP/1.0; more than one Host, or none in HTTP/1.1.
//   501: a transfer coding other than chunked; the body cannot be read without undoing it.
// (The parser itself refuses versions other than 1.0 and 1.1.)
std::optional<int> framing_refusal(const RequestHead& head);

}  // namespace sorafuda::server
