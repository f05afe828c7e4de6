#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

namespace sorafuda::testing {

// One HTTP response as a client reads it.
struct ParsedReply {
    unsigned version = 0;
    int status = 0;
    bool keep_alive = true;
    std::string body;
};

// The responses in a byte stream from a server, read with Beast's response parser the way a
// client would. `well_formed` is false when bytes are left that are not a whole response.
struct ReplyStream {
    std::vector<ParsedReply> replies;
    bool well_formed = true;
};

inline ReplyStream parse_replies(std::string_view bytes) {
    namespace http = boost::beast::http;
    ReplyStream stream;
    while (!bytes.empty()) {
        http::response_parser<http::string_body> parser;
        // A reply to a request it does not know; its body has a length all the same.
        parser.eager(true);
        boost::beast::error_code error;
        const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
        if (error || !parser.is_done()) {
            stream.well_formed = false;
            return stream;
        }
        bytes.remove_prefix(used);
        const auto& response = parser.get();
        stream.replies.push_back({.version = response.version(),
                                  .status = static_cast<int>(response.result_int()),
                                  .keep_alive = response.keep_alive(),
                                  .body = response.body()});
    }
    return stream;
}

}  // namespace sorafuda::testing
