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

struct HttpExchange::State {
    State(OtpStore& store, std::function<void(std::string_view)> sink)
        : otps(store), log(std::move(sink)) {
        body.reserve(MAX_BODY_BYTES + BODY_CHUNK_BYTES);
    }

    OtpStore& otps;
    std::function<void(std::string_view)> log;
    // Room past the header limit, so an oversized header is caught by the parser's limit
    // (431) and not by the buffer's.
    beast::flat_buffer input{MAX_HEADER_BYTES + BODY_CHUNK_BYTES};
    // Where the exchange stands; from `blank_lines` to `refused` there is a parser.
    enum class Stage {
        between,      // nothing of the next request has come
        blank_lines,  // skipping empty lines before a request line; the parser has seen nothing
        header,
        body,
        complete,  // the request is in, to be answered
        refused,   // `refusal` is the last reply, not yet taken
        ended,
    };
    Stage stage = Stage::between;
    std::optional<http::request_parser<http::buffer_body>> parser;
    // The header of the request under way as far as the parser has taken it.
    std::string raw_header;
    std::string body;
    bool body_too_large = false;
    bool keep_alive = false;
    HttpReply refusal;
    std::string method;
    std::string path;

    void start_request() {
        parser.emplace();
        parser->header_limit(MAX_HEADER_BYTES);
        // The body is counted against MAX_BODY_BYTES as it comes, chunked or not. Not
        // boost::none: Beast 1.74 compares a Content-Length with it as "greater", a refusal.
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        stage = Stage::blank_lines;
        raw_header.clear();
        body.clear();
        body_too_large = false;
        keep_alive = false;
        method.clear();
        path.clear();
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
                         .method = method,
                         .path = path};
    }

    Next refuse(int status, std::optional<std::string_view> message = std::nullopt) {
        refusal = reply(error_reply(status, message), false);
        stage = Stage::refused;
        input.clear();
        return Next::refusal;
    }

    bool input_full() const { return input.size() >= input.max_size(); }

    Next read_header() {
        // A server should ignore empty lines before a request line (RFC 9112, 2.2); some
        // clients send one after a body. Only before the parser has seen a byte: it resumes
        // where its last look ended, so bytes must not go from under it.
        if (stage == Stage::blank_lines) {
            const auto starts_with = [this](std::string_view text) {
                return input.size() >= text.size() &&
                       std::string_view(static_cast<const char*>(input.data().data()),
                                        text.size()) == text;
            };
            while (starts_with("\r\n")) {
                input.consume(2);
            }
            if (input.size() == 0 || (input.size() == 1 && starts_with("\r"))) {
                return Next::input;
            }
            stage = Stage::header;
        }
        // The parser is shown no more than the cap allows: its own limit holds or not
        // depending on how the bytes were split between reads.
        const std::size_t allowed = MAX_HEADER_BYTES - raw_header.size();
        const auto offered = boost::asio::buffer(input.data(), allowed);
        ErrorCode error;
        const std::size_t used = parser->put(offered, error);
        raw_header.append(static_cast<const char*>(offered.data()), used);
        input.consume(used);
        if (error == http::error::need_more) {
            return offered.size() == allowed ? refuse(431) : Next::input;
        }
        if (error == http::error::header_limit) {
            return refuse(431);
        }
        if (error) {
            return refuse(400);
        }
        const auto& request = parser->get();
        method = std_view(request.method_string());
        path = request_path(std_view(request.target()));
        if (const auto status = framing_refusal(
                {.version = request.version(),
                 .raw = raw_header,
                 .content_lengths = values_of(*parser, http::field::content_length),
                 .transfer_encodings = values_of(*parser, http::field::transfer_encoding),
                 .hosts = values_of(*parser, http::field::host)})) {
            return refuse(*status);
        }
        // HTTP/1.0 keep-alive needs a reply header of its own; such clients are served one
        // request a connection.
        keep_alive = request.version() == 11 && request.keep_alive();
        stage = Stage::body;
        return read_body();
    }

    // Past the cap the rest of the body is still read, into the same chunk, and dropped, so
    // the 413 reaches a client that is still sending.
    Next read_body() {
        while (!parser->is_done()) {
            if (input.size() == 0) {
                return Next::input;
            }
            const std::size_t offset = body_too_large ? 0 : body.size();
            body.resize(offset + BODY_CHUNK_BYTES);
            auto& chunk = parser->get().body();
            chunk.data = body.data() + offset;
            chunk.size = BODY_CHUNK_BYTES;
            ErrorCode error;
            const std::size_t used = parser->put(input.data(), error);
            input.consume(used);
            body.resize(offset + (BODY_CHUNK_BYTES - chunk.size));
            if (body_too_large || body.size() > MAX_BODY_BYTES) {
                body_too_large = true;
                body.clear();
            }
            if (error == http::error::need_buffer) {
                continue;
            }
            if (error == http::error::need_more) {
                // A chunk header or trailer that does not fit the buffer.
                return used == 0 && input_full() ? refuse(400, "the body could not be read")
                                                 : Next::input;
            }
            if (error) {
                return refuse(400, "the body could not be read");
            }
        }
        if (body_too_large) {
            return refuse(413,
                          "the body is larger than " + std::to_string(MAX_BODY_BYTES) + " bytes");
        }
        stage = Stage::complete;
        return Next::request;
    }

    Next next() {
        switch (stage) {
            case Stage::between:
                if (input.size() == 0) {
                    return Next::input;
                }
                start_request();
                return read_header();
            case Stage::blank_lines:
            case Stage::header:
                return read_header();
            case Stage::body:
                return read_body();
            case Stage::complete:
                return Next::request;
            case Stage::refused:
                return Next::refusal;
            case Stage::ended:
                break;
        }
        return Next::done;
    }
};

HttpExchange::HttpExchange(OtpStore& otps, std::function<void(std::string_view)> log)
    : state_(std::make_unique<State>(otps, std::move(log))) {}

HttpExchange::~HttpExchange() = default;

std::span<char> HttpExchange::input_space() {
    auto& input = state_->input;
    if (state_->stage == State::Stage::refused || state_->stage == State::Stage::ended) {
        return {};
    }
    const std::size_t room = input.max_size() - input.size();
    const auto space = input.prepare(std::min(room, MAX_HEADER_BYTES));
    return {static_cast<char*>(space.data()), space.size()};
}

void HttpExchange::received(std::size_t bytes) {
    state_->input.commit(bytes);
}

std::size_t HttpExchange::receive(std::string_view bytes) {
    const auto space = input_space();
    const std::size_t taken = std::min(space.size(), bytes.size());
    std::copy_n(bytes.data(), taken, space.data());
    received(taken);
    return taken;
}

HttpExchange::Next HttpExchange::next() {
    return state_->next();
}

HttpExchange::Waiting HttpExchange::waiting() const {
    switch (state_->stage) {
        case State::Stage::blank_lines:
        case State::Stage::header:
            return Waiting::header;
        case State::Stage::body:
        case State::Stage::complete:
            return Waiting::body;
        default:
            return Waiting::next_request;
    }
}

std::string_view HttpExchange::path() const {
    return state_->path;
}

HttpReply HttpExchange::answer() {
    auto& s = *state_;
    ApiReply api;
    try {
        api = server::answer(
            ApiRequest{.method = s.method,
                       .path = s.path,
                       .content_type = std_view(s.parser->get()[http::field::content_type]),
                       .body = s.body},
            s.otps);
    } catch (const std::exception& e) {
        s.log(internal_error_line(e.what()));
        api = error_reply(500);
    }
    HttpReply reply = s.reply(std::move(api), s.keep_alive);
    s.parser.reset();
    s.stage = State::Stage::between;
    if (reply.ends_connection) {
        s.stage = State::Stage::ended;
        s.input.clear();
    }
    return reply;
}

HttpReply HttpExchange::take_refusal() {
    state_->stage = State::Stage::ended;
    return std::move(state_->refusal);
}

}  // namespace sorafuda::server
