/*
 * Puts three JSON endpoints on an httplib server: one issues an OTP, one redeems it and one draws
 * a fortune. A request passes the pre-routing handler, which notes the start time and may sleep,
 * then the first route that matches, and at the end the logger, which turns the start time into an
 * elapsed one. Handlers that take a body get it from read_body(), which has already filled in the
 * reply when it returns nothing. The catch-all routes must be registered after the endpoints,
 * because httplib tries patterns in order of registration.
 */
#include "routes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "api_requests.h"
#include "fortune_draw.h"
#include "service_limits.h"

namespace sorafuda::server {
namespace {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;
using nlohmann::json;
using HandlerResponse = httplib::Server::HandlerResponse;

struct Endpoint {
    std::string_view path;
    std::string_view method;
};
constexpr std::string_view kGeneratePath = "/api/otp/generate";
constexpr std::string_view kVerifyPath = "/api/otp/verify";
constexpr std::string_view kFortunePath = "/api/v2/omikuji";
// reject() uses this table to tell a wrong method from an unknown path. An endpoint that is
// mounted below but left out here would answer a wrong method with 404 instead of 405.
constexpr std::array kEndpoints{
    Endpoint{kGeneratePath, "POST"},
    Endpoint{kVerifyPath, "POST"},
    Endpoint{kFortunePath, "GET"},
};
constexpr std::string_view kApiPrefix = "/api/";

// httplib runs a request from its pre-routing handler to its logger on one pool thread,
// so the start time can wait there without touching the request.
thread_local std::optional<std::chrono::steady_clock::time_point> t_request_start;

void reply(Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), std::string(kJsonContentType));
}

void reply_error(Response& res, int status, std::string_view message) {
    reply(res, status, json{{"error", message}});
}

const char* describe(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "no such endpoint";
        case 405:
            return "method not allowed";
        case 413:
            return "request body too large";
        case 414:
            return "request URI too long";
        case 415:
            return "unsupported media type";
        case 500:
            return "internal error";
        default:
            return "request failed";
    }
}

// Taking the body through a receiver keeps httplib from buffering it: its own length cap
// covers Content-Length bodies only, not chunked ones. Past the cap the rest is read and
// dropped, so the connection stays in step for the next request.
std::optional<std::string> read_body(const Request& req, Response& res,
                                     const ContentReader& reader) {
    // A request framed by neither header has no body (RFC 9112 6.3); httplib would instead
    // wait for the connection to close.
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        // An empty string, not nullopt: nothing has been replied yet, so the caller goes on and
        // decides what an empty body means.
        return std::string();
    }
    std::string body;
    bool too_large = false;
    bool read = false;
    if (req.is_multipart_form_data()) {
        // Both callbacks accept and discard everything, so the parts are read off the connection
        // before the 415 goes out. Returning false would make httplib stop reading.
        read = reader([](const httplib::MultipartFormData&) { return true; },
                      [](const char*, std::size_t) { return true; });
        if (read) {
            reply_error(res, 415, "the body must be JSON");
            return std::nullopt;
        }
    } else {
        read = reader([&](const char* data, std::size_t length) {
            // With 16,000 bytes held, a piece of 400 would make 16,400, over the cap of 16,384, so
            // the body is dropped; exactly 16,384 still passes. The flag is needed because clear()
            // resets the size to 0, and a later small piece would otherwise be taken as the start
            // of a new body.
            if (too_large || body.size() + length > kMaxBodyBytes) {
                too_large = true;
                body.clear();
            } else {
                body.append(data, length);
            }
            return true;
        });
    }
    // httplib sets 413 itself when Content-Length is over the payload limit, and its reader then
    // reports failure. This test therefore comes before the one on `read`, which would answer 400;
    // a multipart body over the limit ends up here too.
    if (too_large || res.status == 413) {
        reply_error(res, 413,
                    "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
        return std::nullopt;
    }
    if (!read) {
        reply_error(res, 400, "the body could not be read");
        return std::nullopt;
    }
    return body;
}

// Refuses a request that no endpoint took. GET /api/otp/generate gets 405 with "Allow: POST", the
// header HTTP requires with that status, while a path outside the table gets 404.
void reject(const Request& req, Response& res) {
    const auto known = std::find_if(kEndpoints.begin(), kEndpoints.end(),
                                    [&](const Endpoint& e) { return e.path == req.path; });
    if (known == kEndpoints.end()) {
        reply_error(res, 404, describe(404));
        return;
    }
    res.set_header("Allow", std::string(known->method));
    reply_error(res, 405, describe(405));
}

// Paths and methods come from the network; a control character must not forge log lines.
std::string printable(std::string_view text) {
    // Cutting first bounds the work: a path of 250 bytes is logged as its first 200 and "...". The
    // cast to unsigned char keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative
    // and turning into '?'.
    std::string out(text.substr(0, kMaxLoggedFieldBytes));
    std::replace_if(
        out.begin(), out.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }, '?');
    if (text.size() > kMaxLoggedFieldBytes) {
        out += "...";
    }
    return out;
}

// Requests finish on several pool threads, and the text and its newline are separate writes; the
// lock keeps lines from mixing.
void log_to_stderr(std::string_view line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::cerr << line << '\n';
}

std::string log_line(const Request& req, const Response& res) {
    std::string elapsed = "-";
    // There is no start time when a request failed before the pre-routing handler, for example on
    // an unparsable request line; the log then shows "-". The reset below matters for the same
    // reason: the thread is reused, and such a request would otherwise be timed from an earlier
    // one.
    if (t_request_start) {
        const std::chrono::duration<double, std::milli> taken =
            std::chrono::steady_clock::now() - *t_request_start;
        std::array<char, 32> buffer{};
        std::snprintf(buffer.data(), buffer.size(), "%.1fms", taken.count());
        elapsed = buffer.data();
        t_request_start.reset();
    }
    return printable(req.method) + ' ' + printable(req.path) + ' ' + std::to_string(res.status) +
           ' ' + elapsed;
}

}  // namespace

void mount_routes(httplib::Server& server, OtpStore& otps, RouteOptions options) {
    // The command line already refuses values outside this range, but other callers fill
    // RouteOptions directly. Here -5 ms becomes 0 and 90,000 ms becomes 60,000.
    const auto delay = std::clamp(options.reply_delay, std::chrono::milliseconds{0},
                                  std::chrono::milliseconds{kMaxReplyDelay});
    // The handlers below capture `log` by value, so it stays valid after this function returns.
    // `otps` is captured by reference instead.
    std::function<void(std::string_view)> log = log_to_stderr;
    if (options.log) {
        log = std::move(options.log);
    }

    server.set_payload_max_length(kMaxBodyBytes);
    // Replies carry OTPs and one-off draws; nothing in between should keep a copy.
    server.set_default_headers({{"Cache-Control", "no-store"}});

    server.set_pre_routing_handler([delay](const Request& req, Response&) {
        // Taken before the sleep, so the logged time includes the artificial delay. The sleep
        // holds a pool thread for its whole length.
        t_request_start = std::chrono::steady_clock::now();
        if (delay.count() > 0 && req.path.starts_with(kApiPrefix)) {
            std::this_thread::sleep_for(delay);
        }
        // Unhandled lets httplib go on to the routes; Handled would end the request here.
        return HandlerResponse::Unhandled;
    });

    server.Post(std::string(kGeneratePath), [&otps](const Request& req, Response& res,
                                                    const ContentReader& reader) {
        const auto body = read_body(req, res, reader);
        if (!body) {
            return;
        }
        try {
            const GenerateRequest request = parse_generate_request(*body);
            reply(res, 200, json{{"otp", otps.issue(request.app_name, request.user_id)}});
        } catch (const BadRequest& e) {
            reply_error(res, 400, e.what());
        }
    });

    server.Post(std::string(kVerifyPath), [&otps](const Request& req, Response& res,
                                                  const ContentReader& reader) {
        const auto body = read_body(req, res, reader);
        if (!body) {
            return;
        }
        try {
            const VerifyRequest request = parse_verify_request(*body);
            const bool success = otps.redeem(request.app_name, request.user_id, request.otp);
            // A wrong or expired OTP is a normal answer, 200 with success false; 400 is kept for
            // requests that cannot be parsed.
            reply(res, 200, json{{"success", success}});
        } catch (const BadRequest& e) {
            reply_error(res, 400, e.what());
        }
    });

    server.Get(std::string(kFortunePath), [](const Request&, Response& res) {
        const Fortune fortune = draw_fortune(std::chrono::system_clock::now());
        reply(res, 200,
              json{{"result", fortune.result},
                   {"message", fortune.message},
                   {"timestamp_unix", fortune.timestamp_unix_ms}});
    });

    // Everything else: bodies are still drained through the cap before the refusal.
    const auto reject_with_body = [](const Request& req, Response& res,
                                     const ContentReader& reader) {
        // When read_body() returns nothing it has already replied, for example with 413, and
        // reject() must not overwrite that.
        if (read_body(req, res, reader)) {
            reject(req, res);
        }
    };
    server.Post(".*", reject_with_body);
    server.Put(".*", reject_with_body);
    server.Patch(".*", reject_with_body);
    server.Delete(".*", reject_with_body);
    server.Get(".*", reject);
    server.Options(".*", reject);

    // Errors httplib raises itself (unparsable request line, URI too long, ...) get a JSON
    // body like the rest; replies that already have one are left alone.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
            if (!res.body.empty()) {
                return HandlerResponse::Unhandled;
            }
            reply_error(res, res.status, describe(res.status));
            return HandlerResponse::Handled;
        }));

    // The exception's text goes only to the log, passed through printable() because it may repeat
    // parts of the request. The client gets the fixed text for 500. Something thrown that is not a
    // std::exception keeps the default wording.
    server.set_exception_handler([log](const Request&, Response& res, std::exception_ptr error) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        log("internal error: " + printable(what));
        reply_error(res, 500, describe(500));
    });

    server.set_logger([log](const Request& req, const Response& res) { log(log_line(req, res)); });
}

}  // namespace sorafuda::server
