/*
 * Checks the HTTP API against a service running inside the test process, over real TLS. Most
 * requests go through a client that trusts the service's own CA; requests that need exact bytes on
 * the wire are written by hand over a raw TLS session. Replies pass through json_reply, which
 * checks status and content type, and generate and verify build on it to run the one-time-code
 * exchange. The log tests start services of their own and read back the lines these wrote.
 */
#include "server/fortune_service/routes.h"
#include "server/fortune_service/fortune_draw.h"
#include "server/fortune_service/service_limits.h"
#include "tests/server/support/in_process_service.h"
#include "tests/server/support/raw_tls_session.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sorafuda::server::MAX_BODY_BYTES;
using sorafuda::server::OTP_LIFETIME;
using sorafuda::server::TemporaryDirectory;
using sorafuda::testing::InProcessService;

constexpr const char* GENERATE = "/api/otp/generate";
constexpr const char* VERIFY = "/api/otp/verify";
constexpr const char* FORTUNE = "/api/v2/omikuji";

// Records failures but does not throw. Without a reply it returns a null value, and for a body
// that is not JSON the parser, with exceptions off, returns a discarded one. Neither is an object,
// so callers test is_object() before they look inside.
json json_reply(const httplib::Result& result, int expected_status) {
    if (!result) {
        ADD_FAILURE() << "no reply: " << httplib::to_string(result.error());
        return {};
    }
    EXPECT_EQ(result->status, expected_status) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return json::parse(result->body, nullptr, false);
}

// Asks for a code and returns it, or an empty string after recording a failure.
std::string generate(httplib::SSLClient& client, const std::string& app, const std::string& user) {
    const json reply = json_reply(
        client.Post(GENERATE, json{{"appName", app}, {"userId", user}}.dump(), "application/json"),
        200);
    // The order matters: `reply` is const, and operator[] on a const json must not be given a key
    // that is absent.
    if (!reply.is_object() || !reply.contains("otp") || !reply["otp"].is_string()) {
        ADD_FAILURE() << "no OTP in " << reply;
        return {};
    }
    return reply["otp"].get<std::string>();
}

// A refused code is also a 200; only the success flag tells the two apart. `otp` is a json value
// so that a test can send a number as well as a string.
bool verify(httplib::SSLClient& client, const std::string& app, const std::string& user,
            const json& otp) {
    const json reply = json_reply(
        client.Post(VERIFY, json{{"appName", app}, {"userId", user}, {"otp", otp}}.dump(),
                    "application/json"),
        200);
    if (!reply.is_object() || !reply.contains("success") || !reply["success"].is_boolean()) {
        ADD_FAILURE() << "no success flag in " << reply;
        return false;
    }
    return reply["success"].get<bool>();
}

// A valid generate body of exactly `size` bytes.
std::string generate_body_of_size(std::size_t size) {
    // The text around the padding is 41 + 2 = 43 bytes, so a size of 1000 gets 957 x's. `size`
    // must be at least 43, because the subtraction is unsigned and would wrap.
    const std::string head = R"({"appName":"app","userId":"alice","pad":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class FortuneApi : public ::testing::Test {
  protected:
    // Declared before the client, which is made from it, and so destroyed after it.
    InProcessService service_;
    std::unique_ptr<httplib::SSLClient> client_ = service_.client();
};

// The rules of redeeming are the store's (otp_store_test.cpp); here, that a verify carries
// its verdict either way, and the clock behind it is the store's.
TEST_F(FortuneApi, VerifyRepliesWithTheStoresVerdict) {
    const std::string otp = generate(*client_, "sorafuda", "alice");
    ASSERT_EQ(otp.size(), 6u);
    EXPECT_FALSE(verify(*client_, "sorafuda", "alice", "not-a-code"));
    EXPECT_TRUE(verify(*client_, "sorafuda", "alice", otp));

    const std::string later = generate(*client_, "sorafuda", "alice");
    // Moves the service's clock by the whole lifetime at once, so the unused code expires without
    // a real wait.
    service_.clock().advance(OTP_LIFETIME);
    EXPECT_FALSE(verify(*client_, "sorafuda", "alice", later));
}

TEST_F(FortuneApi, NumericOtpVerifiesAsItsDigits) {
    const std::string otp = generate(*client_, "sorafuda", "alice");
    // As a number the code loses its leading zeros: "004207" is sent as 4207 and still has to
    // match.
    EXPECT_TRUE(verify(*client_, "sorafuda", "alice", std::stoul(otp)));
}

TEST_F(FortuneApi, BadRequestsGetA4xxJsonErrorAndServingGoesOn) {
    struct Case {
        const char* what;
        const char* method;
        const char* path;
        std::string body;
        int status;
        // Has a default so that only the form uploads need to name a type.
        const char* content_type = "application/json";
    };
    // A known path with the wrong method is a 405, an unknown path a 404. The last row shows that
    // the content type is judged before the path: a form upload to an unknown path is a 415, not a
    // 404.
    const Case cases[] = {
        {"malformed JSON", "POST", GENERATE, R"({"appName": "a",)", 400},
        {"array body", "POST", GENERATE, R"(["a", "u"])", 400},
        {"string body", "POST", VERIFY, R"("123456")", 400},
        {"empty body", "POST", GENERATE, "", 400},
        {"missing appName", "POST", GENERATE, R"({"userId":"u"})", 400},
        {"empty userId", "POST", GENERATE, R"({"appName":"a","userId":""})", 400},
        {"appName of wrong kind", "POST", GENERATE, R"({"appName":7,"userId":"u"})", 400},
        {"otp of wrong kind", "POST", VERIFY, R"({"appName":"a","userId":"u","otp":true})", 400},
        {"missing otp", "POST", VERIFY, R"({"appName":"a","userId":"u"})", 400},
        {"oversized body", "POST", GENERATE, generate_body_of_size(4 * MAX_BODY_BYTES), 413},
        {"unknown path", "GET", "/api/v1/omikuji", "", 404},
        {"unknown path with a body", "POST", "/nowhere", "{}", 404},
        {"GET on generate", "GET", GENERATE, "", 405},
        {"DELETE on verify", "DELETE", VERIFY, "", 405},
        {"POST on the fortune", "POST", FORTUNE, "{}", 405},
        {"PUT on the fortune", "PUT", FORTUNE, "{}", 405},
        {"form upload", "POST", GENERATE, "--x\r\n\r\n{}\r\n--x--\r\n", 415,
         "multipart/form-data; boundary=x"},
        {"form upload to an unknown path", "POST", "/nowhere", "--x--\r\n", 415,
         "multipart/form-data;boundary=x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.body = c.body;
        request.set_header("Content-Type", c.content_type);
        const httplib::Result result = client_->send(request);
        const json reply = json_reply(result, c.status);
        EXPECT_TRUE(reply.is_object() && reply.contains("error") && reply["error"].is_string())
            << reply;
        // HTTP requires a 405 to name the methods that are allowed.
        if (c.status == 405) {
            EXPECT_TRUE(result->has_header("Allow"));
        }
    }
    // After all the refused requests the same client still gets a code and redeems it.
    const std::string otp = generate(*client_, "sorafuda", "alice");
    EXPECT_TRUE(verify(*client_, "sorafuda", "alice", otp));
}

TEST_F(FortuneApi, BodyCapHoldsWithOrWithoutContentLength) {
    // A body with a Content-Length can be judged by its header, a chunked one only by counting
    // what arrives, so the cap is tried both ways.
    for (const bool chunked : {false, true}) {
        for (const std::size_t size : {MAX_BODY_BYTES, MAX_BODY_BYTES + 1}) {
            SCOPED_TRACE((chunked ? "chunked, " : "with length, ") + std::to_string(size));
            const std::string body = generate_body_of_size(size);
            const httplib::Result result =
                chunked ? client_->Post(
                              GENERATE,
                              [&body](std::size_t offset, httplib::DataSink& sink) {
                                  // `offset` is how much has been sent so far. The body goes out
                                  // in pieces of up to 1000 bytes, and once nothing is left,
                                  // done() ends the chunked body.
                                  const std::size_t n =
                                      std::min<std::size_t>(1000, body.size() - offset);
                                  if (n == 0) {
                                      sink.done();
                                  } else {
                                      sink.write(body.data() + offset, n);
                                  }
                                  return true;
                              },
                              "application/json")
                        : client_->Post(GENERATE, body, "application/json");
            // The cap is inclusive: exactly MAX_BODY_BYTES is accepted, one byte more is a 413.
            json_reply(result, size <= MAX_BODY_BYTES ? 200 : 413);
        }
    }
    EXPECT_FALSE(generate(*client_, "sorafuda", "alice").empty());
}

TEST_F(FortuneApi, PostWithoutContentLengthIsAnsweredAtOnce) {
    // Such a request has no body; waiting for one would stall until the read timeout.
    const auto started = std::chrono::steady_clock::now();
    // Written by hand so that the request carries neither a Content-Length nor a Transfer-Encoding
    // header.
    const std::string reply = sorafuda::testing::raw_tls_exchange(
        service_.port(), service_.ca(),
        "POST /api/otp/generate HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply;
    // The missing body is treated as an empty one, which is not valid JSON.
    EXPECT_NE(reply.find(R"({"error":"the body is not valid JSON"})"), std::string::npos) << reply;
}

TEST_F(FortuneApi, FortuneHasAGradeAMessageAndTheTimeNow) {
    const auto unix_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The timestamp must lie between two readings of the system clock taken around the request. It
    // is compared in milliseconds, and the service shares this machine's clock.
    const auto before = unix_ms();
    const json fortune = json_reply(client_->Get(FORTUNE), 200);
    const auto after = unix_ms();

    // These are ASSERTs because the lines below read the fields without checking again.
    ASSERT_TRUE(fortune.is_object()) << fortune;
    ASSERT_TRUE(fortune.contains("result") && fortune["result"].is_string()) << fortune;
    ASSERT_TRUE(fortune.contains("message") && fortune["message"].is_string()) << fortune;
    ASSERT_TRUE(fortune.contains("timestamp_unix") && fortune["timestamp_unix"].is_number_integer())
        << fortune;

    const auto grades = sorafuda::server::grades();
    const auto grade = std::find_if(grades.begin(), grades.end(), [&](const auto& g) {
        return g.name == fortune["result"].get<std::string>();
    });
    // Has to stop the test on failure, since the iterator is dereferenced next.
    ASSERT_NE(grade, grades.end()) << fortune["result"];
    // The message must be one of the drawn grade's own, not merely a message of some grade.
    EXPECT_NE(std::find(grade->messages.begin(), grade->messages.end(),
                        fortune["message"].get<std::string>()),
              grade->messages.end());
    EXPECT_GE(fortune["timestamp_unix"].get<std::int64_t>(), before);
    EXPECT_LE(fortune["timestamp_unix"].get<std::int64_t>(), after);
}

TEST_F(FortuneApi, ClientTrustingAnotherCaIsRefused) {
    const TemporaryDirectory dir{"sorafuda-test"};
    // A second CA made the same way and for the same address. The service keeps its own
    // certificate, so what the client lacks is trust in its issuer.
    const auto foreign = sorafuda::server::make_throwaway_certificates(dir.path(), {"127.0.0.1"});
    const httplib::Result result = service_.client(foreign.ca_cert)->Get(FORTUNE);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error(), httplib::Error::SSLServerVerification);

    // The refused handshake leaves the service working for a client that trusts the right CA.
    json_reply(client_->Get(FORTUNE), 200);
}

TEST(FortuneApiLog, OneLinePerRequestWithRealTimingAndNoSecrets) {
    constexpr auto DELAY = 150ms;
    InProcessService service(DELAY);
    const auto client = service.client();

    const auto started = std::chrono::steady_clock::now();
    const std::string otp = generate(*client, "sorafuda", "secret-user");
    // Only a lower bound is checked, as a loaded machine can make a request slower but not faster
    // than the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - started, DELAY);
    EXPECT_TRUE(verify(*client, "sorafuda", "secret-user", otp));
    // The replies to these two are not looked at; they are sent for their log lines.
    client->Get(FORTUNE);
    client->Get("/nowhere");

    const std::vector<std::string> lines = service.log_lines(4);
    ASSERT_EQ(lines.size(), 4u);
    // One client sends the requests one after another, so the lines are expected in that order.
    // Each prefix ends in a space, so what follows it is the time.
    const std::string expected[] = {"POST /api/otp/generate 200 ", "POST /api/otp/verify 200 ",
                                    "GET /api/v2/omikuji 200 ", "GET /nowhere 404 "};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u);
        EXPECT_TRUE(lines[i].ends_with("ms"));
        // Goes on to the next line when the shape is wrong, because substr and stod below would
        // throw on a line that is too short or has no number there.
        if (lines[i].rfind(expected[i], 0) != 0 || !lines[i].ends_with("ms")) {
            continue;
        }
        // stod reads the leading number and stops at the unit, so "151ms" would give 151.
        const double ms = std::stod(lines[i].substr(expected[i].size()));
        // The fourth request is the 404, which is not held to the delay.
        if (i < 3) {
            EXPECT_GE(ms, 150.0) << "API replies wait out the delay";
        }
        // Neither the code nor the user's name may reach the log, though both were in the request
        // bodies.
        EXPECT_EQ(lines[i].find(otp), std::string::npos);
        EXPECT_EQ(lines[i].find("secret-user"), std::string::npos);
    }
}

TEST(FortuneApiLog, PathCannotForgeALogLine) {
    InProcessService service;
    // %0a decodes to a newline in the request path.
    const std::string reply = sorafuda::testing::raw_tls_exchange(
        service.port(), service.ca(),
        "GET /x%0aPOST%20/api/otp/verify%20200 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Connection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << reply;
    const std::vector<std::string> lines = service.log_lines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
    // The newline is logged as '?', and the %20s as spaces. The "200" is part of the path, and the
    // real status, 404, follows it, so the request stays on one line.
    EXPECT_EQ(lines[0].rfind("GET /x?POST /api/otp/verify 200 404 ", 0), 0u) << lines[0];
}

}  // namespace
