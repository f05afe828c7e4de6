// The local service's side of a connection, fed with any bytes in pieces the input chooses:
// the same parser, framing rules and routes as a TLS connection, driven from a buffer. Each
// property below is checked, not only run, so a wrong answer is a finding as much as a crash.
//   - every reply is one well-formed HTTP/1.1 response whose Connection header says what the
//     exchange does next;
//   - once a reply ends the exchange, nothing more is answered, whatever follows;
//   - where the pieces fall changes no answer (the same bytes in one piece answer alike);
//   - a generate and its verify on the same connection after the input verify exactly once.
#include "server/fortune_service/http_exchange.h"
#include "server/fortune_service/otp_store.h"
#include "tests/support/http_replies.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using sorafuda::server::HttpExchange;
using sorafuda::server::HttpReply;
using sorafuda::server::OtpStore;

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

struct Connection {
    OtpStore otps{[] { return std::chrono::steady_clock::time_point{}; }, OtpStore::Limits{}};
    HttpExchange exchange{otps, [](std::string_view) {}};
    std::vector<HttpReply> replies;
    bool ended = false;
    bool refused = false;

    void check(const HttpReply& reply) {
        const auto stream = sorafuda::testing::parse_replies(reply.bytes);
        require(stream.well_formed && stream.replies.size() == 1, "one whole response a reply");
        require(stream.replies[0].version == 11, "HTTP/1.1");
        require(stream.replies[0].status == reply.status, "the status it claims");
        require(stream.replies[0].keep_alive == !reply.ends_connection,
                "Connection: close exactly when the connection ends");
    }

    // Runs the exchange until it wants bytes or has ended.
    void drive() {
        for (;;) {
            switch (exchange.advance()) {
                case HttpExchange::State::awaiting_request:
                case HttpExchange::State::reading_header:
                case HttpExchange::State::reading_body:
                    require(!ended, "an ended exchange wants nothing");
                    return;
                case HttpExchange::State::request_complete:
                    require(!ended, "nothing answered after the end");
                    replies.push_back(exchange.answer());
                    break;
                case HttpExchange::State::refused:
                    require(!ended, "nothing answered after the end");
                    replies.push_back(exchange.take_refusal());
                    require(replies.back().ends_connection, "a refusal ends the connection");
                    refused = true;
                    break;
                case HttpExchange::State::ended:
                    require(ended, "the exchange ends only with a reply that ends it");
                    return;
            }
            check(replies.back());
            ended = replies.back().ends_connection;
        }
    }

    // Feeds `bytes` in pieces of `piece` bytes at most; an ended exchange takes none.
    void feed(std::string_view bytes, std::size_t piece) {
        while (!bytes.empty()) {
            const std::size_t taken = exchange.receive(bytes.substr(0, piece));
            if (ended) {
                require(taken == 0, "an ended exchange reads nothing more");
                drive();
                return;
            }
            require(taken > 0, "an exchange that wants bytes has room for them");
            bytes.remove_prefix(taken);
            drive();
        }
    }

    // The statuses of the requests served, without a refusal that ended the exchange.
    std::vector<int> served() const {
        std::vector<int> all;
        for (const auto& reply : replies) {
            all.push_back(reply.status);
        }
        if (refused) {
            all.pop_back();
        }
        return all;
    }
};

std::string post(const std::string& path, const nlohmann::json& body) {
    const std::string text = body.dump();
    return "POST " + path + " HTTP/1.1\r\nHost: fuzz\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

// The JSON body of the last reply, if it is a 200.
nlohmann::json last_body(const Connection& c) {
    const auto stream = sorafuda::testing::parse_replies(c.replies.back().bytes);
    if (c.replies.back().status != 200) {
        return nlohmann::json::value_t::discarded;
    }
    return nlohmann::json::parse(stream.replies[0].body, nullptr, false);
}

void check_pair(Connection& c) {
    if (c.ended || c.exchange.state() != HttpExchange::State::awaiting_request) {
        return;
    }
    const nlohmann::json ids{{"appName", "fuzz"}, {"userId", "pair"}};
    const std::size_t before = c.replies.size();
    c.feed(post("/api/otp/generate", ids), 1 << 20);
    require(c.replies.size() == before + 1, "the generate is answered");
    const auto generated = last_body(c);
    require(generated.is_object() && generated.contains("otp"), "the generate gives an OTP");
    nlohmann::json verify = ids;
    verify["otp"] = generated["otp"];
    for (const bool expected : {true, false}) {
        const std::size_t answered = c.replies.size();
        c.feed(post("/api/otp/verify", verify), 1 << 20);
        require(c.replies.size() == answered + 1, "the verify is answered");
        require(last_body(c) == nlohmann::json{{"success", expected}},
                "an OTP verifies once, then never");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sizes the pieces, so the fuzzer picks where reads end.
    const std::size_t piece = 1 + data[0];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    Connection in_pieces;
    in_pieces.feed(input, piece);
    Connection whole;
    whole.feed(input, input.size() + 1);
    // Where the pieces fall may decide which of two faults of one request is met first (a
    // header past its cap, 431, or a bad byte in it, 400), or whether a fault in a header not
    // yet ended is seen now or with the rest of it; never which requests are served.
    const auto a = in_pieces.served();
    const auto b = whole.served();
    if (a != b) {
        for (const auto& [statuses, how] : {std::pair{a, "in pieces"}, std::pair{b, "whole"}}) {
            for (const int status : statuses) {
                std::fprintf(stderr, "%d ", status);
            }
            std::fprintf(stderr, "(%s)\n", how);
        }
    }
    require(a == b, "the same requests served however the bytes come");
    require(in_pieces.refused || whole.refused || in_pieces.ended == whole.ended,
            "the same end however the bytes come");

    check_pair(in_pieces);
    return 0;
}
