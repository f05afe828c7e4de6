#include "server/fortune_service/http_exchange.h"

#include "server/fortune_service/log_line.h"
#include "server/fortune_service/request_framing.h"
#include "server/fortune_service/request_target.h"
#include "server/fortune_service/routes.h"
#include "server/fortune_service/service_limits.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace sorafuda::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using ErrorCode = beast::error_code;

// Beast's string_view is boost::string_view up to Boost 1.80, which does not
// convert to or from std::string_view, and boost::core::string_view from 1.81,
// which does; both are made from and give a pointer and a size.
std::string_view std_view(beast::string_view text) {
    return {text.data(), text.size()};
}
beast::string_view beast_view(std::string_view text) {
    return {text.data(), text.size()};
}

std::vector<std::string_view> values_of(const http::request_parser<http::buffer_body>& parser,
                                        http::field field) {
    std::vector<std::string_view> values;
    const auto [first, last] = parser.get().equal_range(field);
    for (auto it = first; it != last; ++it) {
        values.push_back(std_view(it->value()));
    }
    return values;
}

}  // namespace

struct HttpExchange::Parts {
    Parts(OtpStore& store, std::function<void(std::string_view)> sink)
        : otps(store), log(std::move(sink)) {
        request.body.reserve(MAX_BODY_BYTES + BODY_CHUNK_BYTES);
    }

    OtpStore& otps;
    std::function<void(std::string_view)> log;
    State state = State::awaiting_request;
    // Room past the header limit, so an oversized header is caught by the parser's limit
    // (431) and not by the buffer's.
    beast::flat_buffer input{MAX_HEADER_BYTES + BODY_CHUNK_BYTES};
    // Made for the first byte of a request line, so none is made while blank lines before it
    // are skipped; dropped once the request is answered.
    std::optional<http::request_parser<http::buffer_body>> parser;
    // What is known of the request under way.
    struct Request {
        // Its header as far as the parser has taken it.
        std::string raw_header;
        std::string method;
        std::string path;
        // Whether its reply may leave the connection open, as its header says (a trailer
        // has no say).
        bool keeps_connection = false;
        // Its body as far as it is kept: past MAX_BODY_BYTES it is read into the same chunk
        // and dropped, so the 413 reaches a client that is still sending.
        std::string body;
        // Every byte of the body so far, kept or dropped.
        std::size_t body_length = 0;
    } request;
    HttpReply refusal;

    // Clears the last request's parts one by one: the body keeps the room it was given.
    void begin_request() {
        state = State::reading_header;
        request.raw_header.clear();
        request.method.clear();
        request.path.clear();
        request.keeps_connection = false;
        request.body.clear();
        request.body_length = 0;
    }

    void make_parser() {
        parser.emplace();
        parser->header_limit(MAX_HEADER_BYTES);
        // The body is counted against MAX_BODY_BYTES as it comes, chunked or not. Not
        // boost::none: Beast 1.74 compares a Content-Length with it as "greater", a refusal.
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    HttpReply reply(ApiReply api, bool keep) const {
        http::response<http::string_body> response{static_cast<http::status>(api.status), 11};
        response.set(http::field::content_type, beast_view(JSON_CONTENT_TYPE));
        // Replies carry OTPs and one-off draws; nothing in between should keep a copy.
        response.set(http::field::cache_control, "no-store");
        if (!api.allow.empty()) {
            response.set(http::field::allow, beast_view(api.allow));
        }
        response.body() = std::move(api.body);
        response.keep_alive(keep);
        response.prepare_payload();
        std::ostringstream bytes;
        bytes << response;
        return HttpReply{.bytes = std::move(bytes).str(),
                         .ends_connection = !keep,
                         .status = api.status,
                         .method = request.method,
                         .path = request.path};
    }

    // The one way a request fails: whatever else the client sent is dropped unread.
    State refuse(int status, std::optional<std::string_view> message = std::nullopt) {
        refusal = reply(error_reply(status, message), false);
        state = State::refused;
        input.clear();
        return state;
    }

    bool input_full() const { return input.size() >= input.max_size(); }

    bool input_starts_with(std::string_view text) const {
        return input.size() >= text.size() &&
               std::string_view(static_cast<const char*>(input.data().data()), text.size()) == text;
    }

    State read_header() {
        // A server should ignore empty lines before a request line (RFC 9112, 2.2); some
        // clients send one after a body. Only before the parser has seen a byte: it resumes
        // where its last look ended, so bytes must not go from under it.
        if (!parser) {
            while (input_starts_with("\r\n")) {
                input.consume(2);
            }
            if (input.size() == 0 || (input.size() == 1 && input_starts_with("\r"))) {
                return state;
            }
            make_parser();
        }
        // The parser is shown no more than the cap allows: its own limit holds or not
        // depending on how the bytes were split between reads.
        const std::size_t allowed = MAX_HEADER_BYTES - request.raw_header.size();
        const auto offered = boost::asio::buffer(input.data(), allowed);
        ErrorCode error;
        const std::size_t used = parser->put(offered, error);
        request.raw_header.append(static_cast<const char*>(offered.data()), used);
        input.consume(used);
        if (error == http::error::need_more) {
            return offered.size() == allowed ? refuse(431) : state;
        }
        if (error == http::error::header_limit) {
            return refuse(431);
        }
        if (error) {
            return refuse(400);
        }
        const auto& header = parser->get();
        request.method = std_view(header.method_string());
        request.path = request_path(std_view(header.target()));
        if (const auto status = framing_refusal(
                {.version = header.version(),
                 .raw = request.raw_header,
                 .content_lengths = values_of(*parser, http::field::content_length),
                 .transfer_encodings = values_of(*parser, http::field::transfer_encoding),
                 .hosts = values_of(*parser, http::field::host)})) {
            return refuse(*status);
        }
        // HTTP/1.0 keep-alive needs a reply header of its own; such clients are served one
        // request a connection.
        request.keeps_connection = header.version() == 11 && header.keep_alive();
        state = State::reading_body;
        return read_body();
    }

    State read_body() {
        while (!parser->is_done()) {
            if (input.size() == 0) {
                return state;
            }
            auto& body = request.body;
            const std::size_t offset = request.body_length > MAX_BODY_BYTES ? 0 : body.size();
            body.resize(offset + BODY_CHUNK_BYTES);
            auto& chunk = parser->get().body();
            chunk.data = body.data() + offset;
            chunk.size = BODY_CHUNK_BYTES;
            ErrorCode error;
            const std::size_t used = parser->put(input.data(), error);
            input.consume(used);
            const std::size_t got = BODY_CHUNK_BYTES - chunk.size;
            body.resize(offset + got);
            request.body_length += got;
            if (request.body_length > MAX_BODY_BYTES) {
                body.clear();
            }
            if (error == http::error::need_buffer) {
                continue;
            }
            if (error == http::error::need_more) {
                // A chunk header or trailer that does not fit the buffer.
                return used == 0 && input_full() ? refuse(400, "the body could not be read")
                                                 : state;
            }
            if (error) {
                return refuse(400, "the body could not be read");
            }
        }
        if (request.body_length > MAX_BODY_BYTES) {
            return refuse(413,
                          "the body is larger than " + std::to_string(MAX_BODY_BYTES) + " bytes");
        }
        state = State::request_complete;
        return state;
    }

    State advance() {
        switch (state) {
            case State::awaiting_request:
                if (input.size() == 0) {
                    return state;
                }
                begin_request();
                return read_header();
            case State::reading_header:
                return read_header();
            case State::reading_body:
                return read_body();
            case State::request_complete:
            case State::refused:
            case State::ended:
                break;
        }
        return state;
    }

    HttpReply answer() {
        ApiReply api;
        try {
            api = server::answer(
                ApiRequest{.method = request.method,
                           .path = request.path,
                           .content_type = std_view(parser->get()[http::field::content_type]),
                           .body = request.body},
                otps);
        } catch (const std::exception& e) {
            log(internal_error_line(e.what()));
            api = error_reply(500);
        }
        HttpReply reply = this->reply(std::move(api), request.keeps_connection);
        parser.reset();
        state = State::awaiting_request;
        if (reply.ends_connection) {
            state = State::ended;
            input.clear();
        }
        return reply;
    }
};

HttpExchange::HttpExchange(OtpStore& otps, std::function<void(std::string_view)> log)
    : parts_(std::make_unique<Parts>(otps, std::move(log))) {}

HttpExchange::~HttpExchange() = default;

std::span<char> HttpExchange::input_space() {
    auto& input = parts_->input;
    if (parts_->state == State::refused || parts_->state == State::ended) {
        return {};
    }
    const std::size_t room = input.max_size() - input.size();
    const auto space = input.prepare(std::min(room, MAX_HEADER_BYTES));
    return {static_cast<char*>(space.data()), space.size()};
}

void HttpExchange::received(std::size_t bytes) {
    parts_->input.commit(bytes);
}

std::size_t HttpExchange::receive(std::string_view bytes) {
    const auto space = input_space();
    const std::size_t taken = std::min(space.size(), bytes.size());
    std::copy_n(bytes.data(), taken, space.data());
    received(taken);
    return taken;
}

HttpExchange::State HttpExchange::advance() {
    return parts_->advance();
}

HttpExchange::State HttpExchange::state() const {
    return parts_->state;
}

std::string_view HttpExchange::path() const {
    return parts_->request.path;
}

HttpReply HttpExchange::answer() {
    return parts_->answer();
}

HttpReply HttpExchange::take_refusal() {
    parts_->state = State::ended;
    return std::move(parts_->refusal);
}

}  // namespace sorafuda::server
