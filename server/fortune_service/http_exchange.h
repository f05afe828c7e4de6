#pragma once

#include "server/fortune_service/otp_store.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace sorafuda::server {

// One reply, as bytes to write in full.
struct HttpReply {
    std::string bytes;
    // The connection ends once this is written: nothing after the request it answers is read.
    bool ends_connection = false;
    int status = 0;
    // For the log line; empty when the request was refused before its request line was read.
    std::string method;
    std::string path;
};

// The HTTP/1.1 side of one connection, without sockets, TLS or clocks: the bytes a client
// sent go in, its replies come out, one per request, in order. A request whose framing is in
// doubt (a parse error, a header or body over its cap, any framing_refusal) is refused with
// `Connection: close` and ends the exchange, so nothing a client sends after it can be taken
// for a request of its own.
//
// Where the exchange stands is one State, which advance() moves on as far as the bytes in
// allow: each request goes from awaiting_request through reading_header and reading_body to
// request_complete, and answer() brings the exchange back to awaiting_request, or to ended
// when the reply ends the connection. A refusal goes to refused from any reading state, and
// take_refusal() to ended.
class HttpExchange {
  public:
    enum class State {
        awaiting_request,  // nothing of the next request has come yet: more bytes are wanted
        reading_header,    // some of a request has come (blank lines before it count), not
                           // all of its header: more bytes are wanted
        reading_body,      // its header is in, not all of its body: more bytes are wanted
        request_complete,  // the whole request is in: answer() it (after any reply delay)
        refused,           // take_refusal() is the last reply
        ended,             // nothing more is read or answered
    };

    // `otps` must outlive the exchange; `log` receives lines about the service's own troubles.
    HttpExchange(OtpStore& otps, std::function<void(std::string_view)> log);
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;
    ~HttpExchange();

    // Room for the next read; empty once the exchange wants no more bytes (refused, ended).
    // received() says how much of it the read filled.
    std::span<char> input_space();
    void received(std::size_t bytes);
    // The same for bytes already at hand: takes as many as there is room for and returns the
    // count; advance() until it wants more bytes before offering the rest.
    std::size_t receive(std::string_view bytes);

    // Parses what has come so far, as far as it goes, and gives the state it leaves.
    State advance();
    State state() const;
    // The decoded path of the request under way, once its header is in.
    std::string_view path() const;

    // The reply to the complete request, after which the exchange reads on.
    HttpReply answer();
    HttpReply take_refusal();

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace sorafuda::server
