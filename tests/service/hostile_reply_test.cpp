/*
 * Feeds the client replies that break off, run without end, exceed its limits or carry bytes unfit
 * for a terminal, and checks that the draw yields no value and prints just the lines expected for
 * the failing step. What an HTTP library can produce comes from TestHttpsServer, as a good service
 * with one step replaced; what it cannot comes from RawServer scripts that write to the connection
 * themselves. Handlers run on server threads while the test thread draws, so counters they share
 * are atomic. For endless replies, the tests also bound the time taken and the bytes sent.
 */
#include "server/throwaway_ca/temporary_directory.h"
#include "tests/service/draw_outcome.h"
#include "tests/service/odd_certificates.h"
#include "tests/service/raw_server.h"
#include "tests/support/clock.h"
#include "tests/support/point_client.h"
#include "tests/support/scripted_fortune_service.h"

#include <atomic>
#include <memory>
#include <thread>

namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

class HostileServerTest : public ::testing::Test {
  protected:
    void SetUp() override { point_client_at(server); }

    // Waits a little for `condition`, which a server thread makes true.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds patience = 10s) {
        return wait_until(condition, patience);
    }

    TestHttpsServer server;
};

// The paths of a draw up to and including `step`.
std::vector<std::string> paths_until(const Step& step) {
    // Collects paths in draw order and stops after the matching one, so the second step gives two
    // paths. Compared with the server's record, this shows both that earlier steps ran and that
    // nothing followed the failure.
    std::vector<std::string> paths;
    for (const Step& each : draw_steps()) {
        paths.push_back(each.path);
        if (each.path == step.path) {
            break;
        }
    }
    return paths;
}

TEST_F(HostileServerTest, HangingUpMidReplyFailsTheStepEvenWhenWhatCameIsValidJson) {
    // Each one sends `body`, a whole valid reply for the step, inside a reply that
    // then breaks off: taking the bytes that came as the reply would be wrong.
    const struct {
        const char* name;
        // Turns a step's good body into a handler that breaks off. The inner lambdas copy the body
        // because the server calls them later, when the argument of this call is gone.
        std::function<Handler(std::string body)> make;
    } hangups[] = {
        {"after the headers",
         [](std::string body) {
             return [body](const httplib::Request&, httplib::Response& response) {
                 // Announces the full length, but the provider returns false before writing
                 // anything, so the client gets headers and no body.
                 response.set_content_provider(
                     body.size(), "application/json",
                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
             };
         }},
        {"mid-body, short of its Content-Length",
         [](std::string body) {
             return [body](const httplib::Request&, httplib::Response& response) {
                 // Promises 100 bytes more than it delivers: for a body of N bytes the client
                 // receives N of N + 100. The JSON is complete, so the missing bytes are the sole
                 // sign that the reply was cut short.
                 response.set_content_provider(
                     body.size() + 100, "application/json",
                     [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                         sink.write(body.data(), body.size());
                         return false;  // and hang up
                     });
             };
         }},
        {"chunked, without the last chunk",
         [](std::string body) {
             return [body](const httplib::Request&, httplib::Response& response) {
                 // A chunked reply has no length to fall short of; its end is the zero-length
                 // chunk. Returning false without calling sink.done() leaves that chunk out.
                 response.set_chunked_content_provider(
                     "application/json", [body](std::size_t, httplib::DataSink& sink) {
                         sink.write(body.data(), body.size());
                         return false;  // and hang up
                     });
             };
         }},
    };
    for (const auto& hangup : hangups) {
        for (const Step& step : draw_steps()) {
            TestHttpsServer fresh;
            point_client_at(fresh);
            // The other steps keep their good replies, so the draw gets as far as `step` and the
            // failure can be pinned on it.
            fresh.handle(scripted_good_service_but(step.path, hangup.make(step.good_body)));
            const std::string context = std::string(hangup.name) + " at " + step.name;

            const DrawOutcome outcome = timed_draw();

            EXPECT_FALSE(outcome.reply) << context;
            expect_lines(outcome.lines, step.failure_lines, context);
            EXPECT_EQ(paths_seen(fresh), paths_until(step)) << context;
        }
    }
}

// What a server of endless blanks (a valid start of a JSON text) has sent, and
// whether it has seen that the client went away.
struct EndlessBody {
    // Grows after a write has succeeded, by whole blocks of 64 KiB, so a block the connection
    // refused is not counted.
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> ended{false};
};

TEST_F(HostileServerTest, EndlessReplyIsCutAtTheReplyCapAndTheConnectionDropped) {
    const std::string blanks(64 * 1024, ' ');
    const struct {
        const char* name;
        bool chunked;
    } cases[] = {{"chunked", true}, {"declaring a huge Content-Length", false}};
    for (const auto& c : cases) {
        auto body = std::make_shared<EndlessBody>();
        // The counters are held through a shared_ptr because each case makes new ones while a
        // handler may still be using the old. The blanks are captured by reference and must
        // outlive the writing.
        const auto provide = [this, body, &blanks](httplib::DataSink& sink) {
            // A failed write is the normal way out, once the client has gone. The stopping() test
            // lets the server shut down even if the client keeps reading.
            while (!server.stopping() && sink.write(blanks.data(), blanks.size())) {
                body->sent += blanks.size();
            }
            body->ended = true;
            return false;
        };
        server.handle(scripted_good_service_but(
            OMIKUJI, [&c, provide](const httplib::Request&, httplib::Response& response) {
                if (c.chunked) {
                    response.set_chunked_content_provider(
                        "application/json",
                        [provide](std::size_t, httplib::DataSink& sink) { return provide(sink); });
                } else {
                    // Declares 2^40 bytes, 1 TiB. The shift is done in std::size_t because 40 is
                    // beyond the width of a 32-bit int.
                    response.set_content_provider(
                        std::size_t{1} << 40, "application/json",
                        [provide](std::size_t, std::size_t, httplib::DataSink& sink) {
                            return provide(sink);
                        });
                }
            }));

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(
            outcome.lines,
            {"取得失敗: reply larger than " + std::to_string(limits::MAX_REPLY_BYTES) + " bytes"},
            c.name);
        // Blanks keep flowing, so a silence timeout would not end this draw; finishing sooner than
        // that limit fits a cut made by the size cap.
        EXPECT_LT(outcome.waited, limits::SILENCE_LIMIT) << c.name;
        // The server learns that the client went away when its writes fail.
        EXPECT_TRUE(eventually([&] { return body->ended.load(); })) << c.name;
        // Read after `ended` is set, when the count no longer grows. The bound is loose, 64 times
        // the cap, because the server also counts bytes that sit in socket buffers and were not
        // read by the client.
        EXPECT_LT(body->sent, 64u * limits::MAX_REPLY_BYTES)
            << c.name << ": the client kept reading past its cap";
    }
}

TEST_F(HostileServerTest, ServersBytesReachTheDiagnosticOnlyAsOneCleanLine) {
    const std::string deep(500 * 1000, '[');
    const struct {
        const char* name;
        const char* path;
        // Adjacent literals split a hex escape from what follows it: written together, \x9B and
        // 31m would be read as one longer escape, since 3 and 1 are hex digits too.
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"C1 control and an invalid byte",
         OMIKUJI,
         "\"\xC2\x9B"
         "31m\xFF\"",
         {"取得失敗: *"}},
        {"raw newline and escape in a string", OMIKUJI, "\"a\nb\x1B[2J\"", {"取得失敗: *"}},
        {"raw NUL in a string",
         OMIKUJI,
         std::string("{\"result\": \"a\0b\"}", 18),
         {"取得失敗: *"}},
        {"line separators before a bad byte", OMIKUJI, "\"\u2028\u2029\x85\xFE\"", {"取得失敗: *"}},
        {"one huge token",
         OMIKUJI,
         "\"" + std::string(900 * 1000, 'x') + "\xFF\"",
         {"取得失敗: *"}},
        {"number beyond a double", OMIKUJI, "1e400", {"取得失敗: *"}},
        {"lone surrogate", GENERATE, R"({"otp": "\udc00"})", {"OTP取得失敗: *"}},
        {"nesting far past the limit in the OTP",
         GENERATE,
         "{\"otp\": " + deep + std::string(deep.size(), ']') + "}",
         {"OTP取得失敗: JSON nesting deeper than " + std::to_string(limits::MAX_JSON_DEPTH) +
          " levels"}},
        {"nesting just past the limit in the fortune",
         OMIKUJI,
         R"({"result": )" + std::string(limits::MAX_JSON_DEPTH, '[') +
             std::string(limits::MAX_JSON_DEPTH, ']') + "}",
         {"取得失敗: *"}},
    };
    for (const auto& c : cases) {
        // Keeps the size cap from being the cause of failure. The deepest body is the largest: 8
        // bytes of opening text, 500,000 brackets each way and a closing brace make 1,000,009
        // bytes. The last row's enclosing object adds one level to MAX_JSON_DEPTH arrays, which
        // puts it one past the limit.
        EXPECT_LE(c.body.size(), limits::MAX_REPLY_BYTES) << c.name << ": a reply within the cap";
        server.handle(scripted_good_service_but(c.path, reply_with(200, c.body)));

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        // The expected list has one entry per case, so a newline from the reply that reached the
        // output would show up as an extra line.
        expect_lines(outcome.lines, c.lines, c.name);
    }
}

TEST_F(HostileServerTest, OverlongHeadersFailTheStep) {
    const struct {
        const char* name;
        // Both handlers send a good fortune with status 200, so the headers alone can fail the
        // step. One puts 204,800 bytes in a single line; the other spreads 400 KiB over lines of
        // modest length, which a limit on line length alone would let through.
        Handler hostile;
    } cases[] = {
        {"one header line of 200 KiB",
         [](const httplib::Request&, httplib::Response& response) {
             response.set_header("X-Filler", std::string(200 * 1024, 'h'));
             response.set_content(FORTUNE, "application/json");
         }},
        {"400 header lines of 1 KiB",
         [](const httplib::Request&, httplib::Response& response) {
             for (int i = 0; i < 400; ++i) {
                 response.set_header("X-Filler-" + std::to_string(i), std::string(1024, 'h'));
             }
             response.set_content(FORTUNE, "application/json");
         }},
    };
    for (const auto& c : cases) {
        server.handle(scripted_good_service_but(OMIKUJI, c.hostile));
        const DrawOutcome outcome = timed_draw();
        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, {"取得失敗: *"}, c.name);
    }
}

// Scripts for a raw server, which can send what no HTTP server library would.
void endless_headers(RawServer::Connection& connection) {
    // Takes in the request before answering, as an HTTP server would.
    connection.read_head();
    if (!connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n")) {
        return;
    }
    const std::string header = "X-Filler: " + std::string(1000, 'h') + "\r\n";
    // Sends 1,012 bytes a turn and no blank line, so the head stays unfinished and no body begins.
    // The loop ends when send reports failure, which relies on the client dropping the connection.
    while (connection.send(header)) {
    }
}

// Differs from the script above in that no line break follows the filler: one header value grows
// by 16 KiB a turn, so a client that waits for the end of a line before checking sizes would wait
// on.
void endless_header_line(RawServer::Connection& connection) {
    connection.read_head();
    if (!connection.send("HTTP/1.1 200 OK\r\nX-Filler: ")) {
        return;
    }
    const std::string filler(16 * 1024, 'h');
    while (connection.send(filler)) {
    }
}

class RawHostileServer : public ::testing::Test {
  protected:
    // Declared before the certificate, which is made in this directory: members are initialised in
    // declaration order and destroyed in reverse. The certificate has no flaw, so a failure in the
    // endless-header test comes from the headers and not from the TLS handshake.
    const server::TemporaryDirectory dir{"sorafuda-raw"};
    const ServerCertificate certificate = make_odd_certificate(dir.path(), CertificateFlaw::none);
};

TEST_F(RawHostileServer, EndlessHeadersEndTheStepQuickly) {
    const struct {
        const char* name;
        RawServer::Script script;
    } cases[] = {
        {"header lines without end", endless_headers},
        {"one header line without end", endless_header_line},
    };
    for (const auto& c : cases) {
        // Made anew for each row so that the connection and byte counts belong to one draw. It is
        // given a pointer to the fixture's certificate, which outlives it.
        RawServer raw(&certificate, c.script);
        point_client_at(raw.base_url(), certificate.trusted_ca);

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        // The script answers whatever is asked, so the generate request is the first to meet it
        // and the failure is reported for that step.
        expect_lines(outcome.lines, {"OTP取得失敗: *"}, c.name);
        EXPECT_LT(outcome.waited, limits::SILENCE_LIMIT) << c.name;
        // Exactly one connection means that the client did not retry after giving up.
        EXPECT_EQ(raw.connections(), 1) << c.name;
        EXPECT_LT(raw.bytes_sent(), 64 * limits::MAX_REPLY_BYTES) << c.name;
    }
}

TEST_F(RawHostileServer, PlainHttpOnTheHttpsPortIsRefused) {
    // A plain HTTP server takes the TLS greeting for a bad request and answers at once.
    const RawServer plain(nullptr, [](RawServer::Connection& connection) {
        // Sends a good OTP reply in clear text without reading the request. A client that fell
        // back to plain HTTP would find a usable OTP here, and the single connection checked below
        // rules out a second attempt.
        connection.send(raw_json_reply(GOOD_OTP));
    });
    point_client_at(plain.base_url(), certificate.trusted_ca);

    const DrawOutcome outcome = timed_draw();

    EXPECT_FALSE(outcome.reply);
    expect_lines(outcome.lines, {"OTP取得失敗: *"}, "plain HTTP");
    EXPECT_EQ(plain.connections(), 1);
    EXPECT_LT(outcome.waited, limits::SILENCE_LIMIT);
}

}  // namespace
}  // namespace sorafuda::testing
