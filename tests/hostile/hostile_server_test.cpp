/*
 * Runs whole draws of the client against servers that break off, fall silent, send without end,
 * redirect, show flawed certificates or send odd bytes, and checks that each draw ends as it
 * should. A test builds a server, points the client at it, installs a handler that is hostile at
 * one path and good elsewhere, then runs a timed draw. Pointing must come before the draw, as it
 * decides which server and which CA the client uses. The outcome's reply, diagnostic lines and
 * waiting time are then checked, often along with what the server saw, which shows whether the
 * client stopped where it had to.
 */
#include "hostile_support.h"
#include "odd_certificates.h"
#include "raw_server.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

class HostileServerTest : public ::testing::Test {
  protected:
    // Tests that bring a server of their own call point_client_at again, which takes the place of
    // this setting for the rest of the test.
    void SetUp() override { point_client_at(server.base_url(), server.ca_file()); }

    // Waits a little for `condition`, which a server thread makes true.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds patience = 10s) {
        const auto until = Clock::now() + patience;
        // The condition is tested before the clock, so one that already holds returns at once
        // without a sleep. A false result can come slightly after the deadline, since the clock is
        // read only between sleeps of 10 ms.
        while (!condition()) {
            if (Clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Built anew for each test, but shared by all the cases that loop inside one test. Its request
    // list therefore covers the whole test, while each case puts its own handler in place of the
    // last.
    TestHttpsServer server;
};

// The paths of a draw up to and including `step`.
std::vector<std::string> paths_until(const Step& step) {
    // Gives the exact requests a server should have seen when the draw fails at `step`: the
    // earlier steps, then the failing one. For a failure at VERIFY that is GENERATE and then
    // VERIFY, with no fortune request. A path that no step has would give the paths of the whole
    // draw.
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
        // Makes the handler for one step from that step's good body. The handlers capture the body
        // by value, because they run later on a server thread, after the argument is gone.
        std::function<Handler(std::string body)> make;
    } hangups[] = {
        {"after the headers",
         [](std::string body) {
             return [body](const httplib::Request&, httplib::Response& response) {
                 // The headers promise body.size() bytes, but the provider returns false on its
                 // first call, so the connection closes with none of them sent.
                 response.set_content_provider(
                     body.size(), "application/json",
                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
             };
         }},
        {"mid-body, short of its Content-Length",
         [](std::string body) {
             return [body](const httplib::Request&, httplib::Response& response) {
                 // The declared length is 100 bytes more than the body. All of the JSON arrives
                 // and would parse, so only the missing 100 bytes tell the client that the reply
                 // is incomplete.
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
                 // A chunked reply ends with an empty last chunk, which the library sends on
                 // sink.done(). That is never called here, so the client gets all of the JSON but
                 // no end mark before the connection closes.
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
            // A new server for each pair of hang-up and step starts with an empty request list, so
            // the paths compared below belong to this one draw.
            TestHttpsServer fresh;
            point_client_at(fresh.base_url(), fresh.ca_file());
            fresh.handle(good_service_but(step.path, hangup.make(step.good_body)));
            const std::string context = std::string(hangup.name) + " at " + step.name;

            const DrawOutcome outcome = timed_draw();

            EXPECT_FALSE(outcome.reply) << context;
            expect_lines(outcome.lines, step.failure_lines, context);
            std::vector<std::string> paths;
            for (const auto& request : fresh.requests()) {
                paths.push_back(request.path);
            }
            // Comparing the whole list in order also shows that the broken step was not tried
            // again and that no later step was asked for.
            EXPECT_EQ(paths, paths_until(step)) << context;
        }
    }
}

// What a server of endless blanks (a valid start of a JSON text) has sent, and
// whether it has seen that the client went away.
struct EndlessBody {
    // Both fields are written by a server thread while the test thread reads them, so they are
    // atomic.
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
        // Shared ownership keeps the counters alive for the handler, which stays installed in the
        // server after this loop iteration ends.
        auto body = std::make_shared<EndlessBody>();
        const auto provide = [this, body, &blanks](httplib::DataSink& sink) {
            // The stopping check lets the server shut down even if a client never goes away.
            // Without it, the loop would end only on a failed write.
            while (!server.stopping() && sink.write(blanks.data(), blanks.size())) {
                // Counts blocks that the sink accepted, which may still lie in socket buffers. The
                // figure can thus be well above what the client has read.
                body->sent += blanks.size();
            }
            body->ended = true;
            return false;
        };
        server.handle(good_service_but(
            OMIKUJI, [&c, provide](const httplib::Request&, httplib::Response& response) {
                if (c.chunked) {
                    response.set_chunked_content_provider(
                        "application/json",
                        [provide](std::size_t, httplib::DataSink& sink) { return provide(sink); });
                } else {
                    // The declared length is 1 TiB, far more than could be sent in the test. The
                    // shift is done on std::size_t because shifting a 32-bit int by 40 would be
                    // undefined.
                    response.set_content_provider(
                        std::size_t{1} << 40, "application/json",
                        [provide](std::size_t, std::size_t, httplib::DataSink& sink) {
                            return provide(sink);
                        });
                }
            }));

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        // The full text is given here, with the limit in it, so a draw that failed for some other
        // reason would not pass.
        expect_lines(
            outcome.lines,
            {"取得失敗: reply larger than " + std::to_string(limits::MAX_REPLY_BYTES) + " bytes"},
            c.name);
        // The server never pauses, so a wait as long as the silence limit would mean that
        // something other than the size cap ended the transfer.
        EXPECT_LT(outcome.waited, limits::SILENCE_LIMIT) << c.name;
        // The server learns that the client went away when its writes fail.
        EXPECT_TRUE(eventually([&] { return body->ended.load(); })) << c.name;
        // The factor of 64 leaves room for data held in buffers on both sides, yet still catches a
        // client that reads on without end.
        EXPECT_LT(body->sent, 64u * limits::MAX_REPLY_BYTES)
            << c.name << ": the client kept reading past its cap";
    }
}

// The client looks at a quiet transfer about once a second, and a loaded
// machine adds its share.
constexpr auto LATEST_SILENCE_CUT = limits::SILENCE_LIMIT + 3s;

TEST_F(HostileServerTest, SilenceInAnyPhaseEndsTheStepAtTheSilenceLimit) {
    // The stall lasts 8 s longer than the silence limit, and so 5 s longer than the latest cut the
    // test accepts. The rest of a reply cannot arrive in time to hide a missing limit.
    const auto silent_for_long = [this] { return server.stall(LATEST_SILENCE_CUT + 5s); };
    const struct {
        const char* name;
        const char* path;
        Handler hostile;
        std::vector<std::string> lines;
    } cases[] = {
        {"before the headers of the generate reply",
         GENERATE,
         [&](const httplib::Request&, httplib::Response& response) {
             // A good reply still follows the stall, so a client without a silence limit would
             // finish the draw and fail the test by having a reply.
             silent_for_long();
             response.set_content(GOOD_OTP, "application/json");
         },
         {"OTP取得失敗: *"}},
        {"after the headers of the verify reply",
         VERIFY,
         [&](const httplib::Request&, httplib::Response& response) {
             // The library sends the headers before it first calls the provider, so the silence
             // falls between the headers and the first byte of the body.
             response.set_content_provider(PASSED.size(), "application/json",
                                           [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                               return silent_for_long() &&
                                                      sink.write(PASSED.data(), PASSED.size());
                                           });
         },
         {"OTP認証失敗: *", "OTP検証失敗"}},
        {"in the middle of the fortune",
         OMIKUJI,
         [&](const httplib::Request&, httplib::Response& response) {
             response.set_chunked_content_provider(
                 "application/json", [&](std::size_t offset, httplib::DataSink& sink) {
                     // The first call has offset 0 and sends half of the fortune. The next call
                     // has an offset past 0, so it stalls first and then sends the rest. The
                     // silence thus starts after the client has already received part of the body.
                     const std::size_t half = FORTUNE.size() / 2;
                     if (offset == 0) {
                         return sink.write(FORTUNE.data(), half);
                     }
                     if (!silent_for_long()) {
                         return false;
                     }
                     sink.write(FORTUNE.data() + half, FORTUNE.size() - half);
                     sink.done();
                     return true;
                 });
         },
         {"取得失敗: *"}},
    };
    for (const auto& c : cases) {
        server.handle(good_service_but(c.path, c.hostile));

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, c.lines, c.name);
        // The wait must fall between 0.5 s before the silence limit and 3 s after it. An earlier
        // end would mean that the step failed for a reason other than the silence.
        EXPECT_GE(outcome.waited, limits::SILENCE_LIMIT - 500ms) << c.name;
        EXPECT_LT(outcome.waited, LATEST_SILENCE_CUT)
            << c.name << ": took " << seconds(outcome.waited) << " s";
    }
}

TEST_F(HostileServerTest, SlowButNeverSilentReplyIsTakenWhateverItsTotalTime) {
    // A byte every one and a half seconds: under one byte a second on average,
    // yet no wait as long as the silence limit, and longer than it in all.
    const std::string fortune = "[1,2]";
    const auto gap = 1500ms;
    // These two checks hold the test's premise. The text has 5 bytes, so it takes 5 × 1.5 s = 7.5
    // s, and the silence limit must lie above 3 s and below 7.5 s. A limit changed to a value
    // outside that range stops the test here instead of giving a misleading result below.
    ASSERT_LT(gap, limits::SILENCE_LIMIT / 2);
    ASSERT_GT(gap * fortune.size(), limits::SILENCE_LIMIT);
    server.handle(
        good_service_but(OMIKUJI, [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/json", [&](std::size_t offset, httplib::DataSink& sink) {
                    // The offset grows by one with each byte sent. At 5 the reply is closed at
                    // once, before another stall, so no gap follows the last byte.
                    if (offset == fortune.size()) {
                        sink.done();
                        return true;
                    }
                    return server.stall(gap) && sink.write(fortune.data() + offset, 1);
                });
        }));

    const DrawOutcome outcome = timed_draw();

    ASSERT_TRUE(outcome.reply) << ::testing::PrintToString(outcome.lines);
    EXPECT_EQ(*outcome.reply, Json::parse(fortune));
    EXPECT_TRUE(outcome.lines.empty());
    // Shows that the draw really outlasted the limit, so the limit applies to each silence and not
    // to the total time.
    EXPECT_GT(outcome.waited, limits::SILENCE_LIMIT);
}

TEST_F(HostileServerTest, EndlessRedirectsStopAtTheRedirectLimit) {
    // Every hop goes somewhere new, so no loop detection could stop it early.
    server.handle([](const httplib::Request& request, httplib::Response& response) {
        if (request.path == GENERATE) {
            response.set_content(GOOD_OTP, "application/json");
        } else if (request.path == VERIFY) {
            response.set_content(PASSED, "application/json");
        } else {
            response.status = 302;
            // Each hop adds one more "/x" to the path it was asked for, and the longer path lands
            // in this same branch again, so the chain has no end of its own.
            response.set_header("Location", request.path + "/x");
        }
    });

    const DrawOutcome outcome = timed_draw();

    EXPECT_FALSE(outcome.reply);
    expect_lines(outcome.lines, {"取得失敗: *"}, "endless redirects");
    // Two requests for generate and verify, one for the first fortune request, then one for each
    // redirect followed. The match is exact, so stopping one hop early or late fails.
    EXPECT_EQ(server.requests().size(), 2u + 1u + static_cast<std::size_t>(limits::MAX_REDIRECTS));
}

TEST_F(HostileServerTest, RedirectToAServerThatCannotBeVerifiedIsRefused) {
    TestHttpsServer untrusted;  // a CA of its own, not in the client's bundle
    untrusted.handle(good_service());
    // Its certificate names only localhost. The last case trusts this server's own CA, which
    // leaves the name as the one thing wrong when the redirect goes to 127.0.0.1.
    TestHttpsServer localhost_only({"localhost"});
    const auto redirect = [](int status, std::string to) {
        return [status, to](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_header("Location", to);
        };
    };
    const struct {
        const char* name;
        // The server that sends the redirect, held by reference because the cases start from
        // different servers.
        TestHttpsServer& origin;
        const char* path;
        std::string to;
        std::vector<std::string> lines;
    } cases[] = {
        {"verify POST kept by 307 to another port and CA",
         server,
         VERIFY,
         untrusted.base_url() + VERIFY,
         {"OTP認証失敗: *", "OTP検証失敗"}},
        {"fortune to another port and CA",
         server,
         OMIKUJI,
         untrusted.base_url() + OMIKUJI,
         {"取得失敗: *"}},
        {"fortune to an address its certificate does not name",
         localhost_only,
         OMIKUJI,
         localhost_only.base_url("127.0.0.1") + "/elsewhere",
         {"取得失敗: *"}},
    };
    for (const auto& c : cases) {
        // The client trusts the origin's CA, so the steps up to the redirect succeed and the
        // failure can come only from the second connection.
        point_client_at(c.origin.base_url(), c.origin.ca_file());
        // A 307 keeps the method and body, so a client that followed it would send the verify
        // POST, OTP included, to the other server. The fortune uses a plain 302.
        c.origin.handle(good_service_but(c.path, redirect(c.path == VERIFY ? 307 : 302, c.to)));

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, c.lines, c.name);
        // Stops the test before the next line indexes an empty list.
        ASSERT_FALSE(outcome.lines.empty()) << c.name;
        // The diagnostic must speak of SSL, which tells a refused certificate from an ordinary
        // failure such as an error status.
        EXPECT_NE(outcome.lines[0].find("SSL"), std::string::npos) << outcome.lines[0];
    }
    // No request arrived, so the client gave up during the handshake, before it sent anything to
    // the server it could not verify.
    EXPECT_TRUE(untrusted.requests().empty());
    // This server did serve the steps before its redirect, so its list is not empty and only the
    // redirect's target must be absent.
    for (const auto& request : localhost_only.requests()) {
        EXPECT_NE(request.path, "/elsewhere");
    }
}

TEST_F(HostileServerTest, ServerWithAFlawedCertificateIsNeverSpokenTo) {
    const struct {
        const char* name;
        CertificateFlaw flaw;
    } cases[] = {
        {"expired", CertificateFlaw::expired},
        {"not yet valid", CertificateFlaw::not_yet_valid},
        {"self-signed", CertificateFlaw::self_signed},
        {"issued by a certificate that is no CA", CertificateFlaw::issued_by_leaf},
    };
    // Runs one draw against a server with the given flaw and returns the outcome with the number
    // of requests seen. The process id and the case name in the directory keep runs at the same
    // time apart. The directory is removed only after the draw, because the client is pointed at a
    // CA file made for this case.
    const auto try_with = [](CertificateFlaw flaw, const char* name) {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("sorafuda-odd-" + std::to_string(::getpid()) + "-" + name);
        TestHttpsServer odd(make_odd_certificate(dir, flaw));
        odd.handle(good_service());
        point_client_at(odd.base_url(), odd.ca_file());
        DrawOutcome outcome = timed_draw();
        const std::size_t seen = odd.requests().size();
        std::filesystem::remove_all(dir);
        return std::pair(std::move(outcome), seen);
    };

    // The same maker with no flaw gives a server that the client accepts, so each
    // refusal below is the flaw's doing.
    const auto [good, good_seen] = try_with(CertificateFlaw::none, "none");
    ASSERT_TRUE(good.reply) << ::testing::PrintToString(good.lines);
    // A whole draw makes three requests: generate, verify and fortune.
    EXPECT_EQ(good_seen, 3u);

    for (const auto& c : cases) {
        const auto [outcome, seen] = try_with(c.flaw, c.name);
        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, {"OTP取得失敗: *"}, c.name);
        ASSERT_FALSE(outcome.lines.empty()) << c.name;
        EXPECT_NE(outcome.lines[0].find("certificate"), std::string::npos)
            << c.name << ": " << outcome.lines[0];
        // The certificate is judged in the handshake, so the server must not see even the first
        // request of the draw.
        EXPECT_EQ(seen, 0u) << c.name;
    }
}

TEST_F(HostileServerTest, ServersBytesReachTheDiagnosticOnlyAsOneCleanLine) {
    // Opened and closed, this makes 1,000,000 brackets, or 1,000,009 bytes with the object around
    // them. The reply has to stay under the size cap for the depth limit to be what stops it.
    const std::string deep(500 * 1000, '[');
    const struct {
        const char* name;
        const char* path;
        // The first body is written as two literals because a hex escape takes in every hex digit
        // after it: "\x9B31" in one piece would be read as a single escape.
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
        // A body over the cap would be refused for its size, and the case would no longer test its
        // content.
        ASSERT_LE(c.body.size(), limits::MAX_REPLY_BYTES) << c.name;
        server.handle(good_service_but(c.path, reply_with(200, c.body)));

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, c.lines, c.name);
    }
}

TEST_F(HostileServerTest, OddButValidRepliesAreGivenBackUnchanged) {
    // These sit close to the refused bodies of the test above but are valid JSON: control
    // characters are escaped, not raw, and the surrogates come as a pair. 18446744073709551616 is
    // one more than a 64-bit unsigned integer can hold, -1e308 still fits a double where 1e400
    // does not, and 1e-320 is a subnormal double.
    const char* const fortunes[] = {
        R"({"result": "\u0000\u001b[2J\u2028", "message": "a\nb"})",
        R"({"result": 18446744073709551616, "timestamp_unix": -1e308})",
        R"({"result": 1e-320, "comment": "\ud83d\ude00"})",
    };
    for (const char* fortune : fortunes) {
        server.handle(good_service_but(OMIKUJI, reply_with(200, fortune)));
        const DrawOutcome outcome = timed_draw();
        ASSERT_TRUE(outcome.reply) << fortune;
        // Compares parsed values, not text, so numbers need only match as this parser reads them.
        EXPECT_EQ(*outcome.reply, Json::parse(fortune));
        EXPECT_TRUE(outcome.lines.empty()) << fortune;
    }
}

TEST_F(HostileServerTest, OverlongHeadersFailTheStep) {
    const struct {
        const char* name;
        Handler hostile;
    } cases[] = {
        {"one header line of 200 KiB",
         [](const httplib::Request&, httplib::Response& response) {
             response.set_header("X-Filler", std::string(200 * 1024, 'h'));
             response.set_content(FORTUNE, "application/json");
         }},
        {"400 header lines of 1 KiB",
         [](const httplib::Request&, httplib::Response& response) {
             // Each line is short by itself, and together they pass 400 KiB. A limit on the length
             // of one line would not stop them, so this case needs a limit on the headers as a
             // whole.
             for (int i = 0; i < 400; ++i) {
                 response.set_header("X-Filler-" + std::to_string(i), std::string(1024, 'h'));
             }
             response.set_content(FORTUNE, "application/json");
         }},
    };
    for (const auto& c : cases) {
        server.handle(good_service_but(OMIKUJI, c.hostile));
        const DrawOutcome outcome = timed_draw();
        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, {"取得失敗: *"}, c.name);
    }
}

// Scripts for a raw server, which can send what no HTTP server library would.
void endless_headers(RawServer::Connection& connection) {
    // The request is read first, so what follows is a reply to it and not bytes sent ahead of it.
    connection.read_head();
    if (!connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n")) {
        return;
    }
    const std::string header = "X-Filler: " + std::string(1000, 'h') + "\r\n";
    // The blank line that ends the headers is never sent. Each pass adds a complete header line of
    // 1012 bytes, and the loop stops only when a send fails, as it does once the client has closed
    // the connection.
    while (connection.send(header)) {
    }
}

void endless_header_line(RawServer::Connection& connection) {
    connection.read_head();
    if (!connection.send("HTTP/1.1 200 OK\r\nX-Filler: ")) {
        return;
    }
    // No line break follows, so all the filler belongs to one header value that never ends. A
    // client that checks its limits only at the end of a line would read on for ever.
    const std::string filler(16 * 1024, 'h');
    while (connection.send(filler)) {
    }
}

class RawHostileServer : public ::testing::Test {
  protected:
    // Runs after the test body, when the raw server local to it is already destroyed, so the
    // certificate's directory goes last.
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Must be declared before `certificate`, whose initialiser uses it: members are initialised in
    // order of declaration.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sorafuda-raw-" + std::to_string(::getpid()));
    // Made without a flaw, so a failed draw comes from what the server does and not from its
    // certificate.
    const ServerCertificate certificate = make_odd_certificate(dir, CertificateFlaw::none);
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
        // A new server for each case, so the counts of connections and bytes below cover one draw
        // only. It is given a pointer to the fixture's certificate, which outlives it.
        RawServer raw(&certificate, c.script);
        point_client_at(raw.base_url(), certificate.trusted_ca);

        const DrawOutcome outcome = timed_draw();

        EXPECT_FALSE(outcome.reply) << c.name;
        expect_lines(outcome.lines, {"OTP取得失敗: *"}, c.name);
        EXPECT_LT(outcome.waited, limits::SILENCE_LIMIT) << c.name;
        // One connection means that the client did not try again after it had dropped the endless
        // reply.
        EXPECT_EQ(raw.connections(), 1) << c.name;
        EXPECT_LT(raw.bytes_sent(), 64 * limits::MAX_REPLY_BYTES) << c.name;
    }
}

TEST_F(RawHostileServer, UnansweredHandshakeEndsAtTheConnectLimit) {
    const RawServer never_accepts(&certificate, nullptr);
    point_client_at(never_accepts.base_url(), certificate.trusted_ca);

    const DrawOutcome outcome = timed_draw();

    EXPECT_FALSE(outcome.reply);
    expect_lines(outcome.lines, {"OTP取得失敗: *"}, "unanswered handshake");
    // The handshake is part of connecting, so the connect limit applies here and not the silence
    // limit used for a reply under way.
    expect_cut_at(outcome, limits::CONNECT_LIMIT, "unanswered handshake");
}

TEST_F(RawHostileServer, PlainHttpOnTheHttpsPortIsRefused) {
    // A plain HTTP server takes the TLS greeting for a bad request and answers at once.
    const RawServer plain(nullptr, [](RawServer::Connection& connection) {
        // The script answers without reading the request, and with a valid OTP reply. A client
        // that accepted plain text would take it and go on to the verify step.
        connection.send(raw_json_reply(GOOD_OTP));
    });
    point_client_at(plain.base_url(), certificate.trusted_ca);

    const DrawOutcome outcome = timed_draw();

    EXPECT_FALSE(outcome.reply);
    expect_lines(outcome.lines, {"OTP取得失敗: *"}, "plain HTTP");
    // A second connection would suggest a retry, perhaps without TLS.
    EXPECT_EQ(plain.connections(), 1);
    EXPECT_LT(outcome.waited, limits::SILENCE_LIMIT);
}

}  // namespace
}  // namespace sorafuda::testing
