// HTTP/1.1 message framing as RFC 9112 lays it out (sections 2 to 7), request by request over a
// real TLS connection: what is served, what is refused, and whether the connection goes on.
// Every refusal leaves the rest of its connection in doubt, so each refused row also carries
// a smuggled second request, which must never be answered.

#include "server/fortune_service/service_limits.h"
#include "tests/server/support/in_process_service.h"
#include "tests/server/support/raw_tls_session.h"
#include "tests/support/http_replies.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using namespace sorafuda::server;
using namespace sorafuda::testing;

// At 39 bytes this body is the good case the POST rows are built on. Constants in one file are
// initialised in the order they stand, so LENGTH must come after it.
const std::string GENERATE_BODY = R"({"appName":"sorafuda","userId":"alice"})";
const std::string LENGTH = std::to_string(GENERATE_BODY.size());
// A GET with neither Content-Length nor Transfer-Encoding ends at its blank line, so another
// request can follow directly in the same write.
const std::string FORTUNE = "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// Ends its connection, so a row whose connection was wrongly kept does not wait on the
// keep-alive deadline.
const std::string SMUGGLED =
    "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Each line in fields must bring its own CRLF, because the one added after them is the blank line
// that ends the header. No length is worked out here: a row states its framing itself, true or
// false. The row with no framing fields passes an empty body too, as body bytes would otherwise be
// read as the start of the next request.
std::string generate_with(const std::string& fields, const std::string& body = GENERATE_BODY) {
    return "POST /api/otp/generate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/json\r\n" +
           fields + "\r\n" + body;
}

// chunks is the whole coded body, last chunk and closing blank line included; nothing is added to
// it, so a row can break the coding anywhere.
std::string chunked(const std::string& chunks) {
    return generate_with("Transfer-Encoding: chunked\r\n", chunks);
}

// Chunk sizes go out in lowercase with no 0x: 10 gives a and 39 gives 27. A 64-bit size needs at
// most 16 digits, which the buffer holds with its terminator.
std::string hex(std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

// The generate body as two chunks: "a" bytes, then the rest.
std::string two_chunks(const std::string& first_size_line, const std::string& trailer = "") {
    // The split gives 10 and 29 bytes, so the second size line is 1d. The first is the caller's
    // and may carry an extension or a wrong size: with hex(9) the tenth byte, a quote mark, stands
    // where the CRLF should be. Rows that mean to be right pass hex(10), so the split must stay at
    // 10.
    const std::string a = GENERATE_BODY.substr(0, 10);
    const std::string b = GENERATE_BODY.substr(10);
    // The 0 line is the last chunk. A trailer must end in CRLF itself, as the final CRLF here is
    // the blank line that closes the body.
    return first_size_line + "\r\n" + a + "\r\n" + hex(b.size()) + "\r\n" + b + "\r\n0\r\n" +
           trailer + "\r\n";
}

std::string body_over_cap_in_chunks() {
    std::string chunks;
    const std::string piece(BODY_CHUNK_BYTES, 'x');
    // sent counts data only, and <= takes the total past the cap even when the cap is a multiple
    // of the piece. Were the cap 64 and the piece 16, five pieces would make 80 bytes, while <
    // would stop at 64, which is not past it.
    for (std::size_t sent = 0; sent <= MAX_BODY_BYTES; sent += piece.size()) {
        chunks += hex(piece.size()) + "\r\n" + piece + "\r\n";
    }
    return chunks + "0\r\n\r\n";
}

// A fortune request whose header, blank line included, is `size` bytes.
std::string header_of_size(std::size_t size) {
    const std::string head = "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    // The 4 is the two CRLFs at the end and the head is 54 bytes, so a size of 100 gets 42 bytes
    // of padding. A size below 58 would wrap the unsigned subtraction and ask for an impossible
    // string.
    return head + std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
}

// One text, which may hold several requests, and what must come back for it. SMUGGLED is not part
// of it: the test appends it, and its reply is not listed in statuses.
struct Row {
    const char* what;
    std::string request;
    // One per reply, in order.
    std::vector<int> statuses;
    // Whether the connection ends after the last of them.
    bool ends;
};

constexpr bool ENDS = true;
constexpr bool KEEPS = false;

// Status and connection are separate questions. A 400 with KEEPS is a well-framed request whose
// content is turned down, like the POST with an empty body; a 400 with ENDS is a fault in the
// message itself. HTTP/1.0 and Connection: close show a 200 that still ends the connection. At the
// header cap, exactly MAX_HEADER_BYTES is served and one byte more gets 431.
std::vector<Row> rows() {
    // Two rows depend on how C++ reads literals. The NUL row needs the s suffix, since a string
    // built from a plain pointer would stop at the NUL. The field name with \x01 is split there
    // because the A after it is a hex digit and would join the escape. As for codings, gzip alone
    // gets 400 because the body then has no known length, while gzip before chunked can be
    // delimited but not decoded and gets 501.
    return {
        // Request line (2.2, 3).
        {"a plain request", FORTUNE, {200}, KEEPS},
        {"an empty line before the request line", "\r\n" + FORTUNE, {200}, KEEPS},
        {"no version", "GET /api/v2/omikuji\r\nHost: 127.0.0.1\r\n\r\n", {400}, ENDS},
        {"two spaces after the method",
         "GET  /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {400},
         ENDS},
        {"a space inside the target",
         "GET /api/v2 /omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {400},
         ENDS},
        {"a control character in the target",
         std::string("GET /api/\x01 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
         {400},
         ENDS},
        {"a version that is not HTTP",
         "GET /api/v2/omikuji HTTQ/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {400},
         ENDS},
        {"major version 2", "GET /api/v2/omikuji HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", {400}, ENDS},
        {"bare LF line ends", "GET /api/v2/omikuji HTTP/1.1\nHost: 127.0.0.1\n\n", {400}, ENDS},
        {"a request line past the header cap",
         "GET /" + std::string(MAX_HEADER_BYTES, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {431},
         ENDS},
        {"a target in absolute form",
         "GET https://127.0.0.1/api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {200},
         KEEPS},
        {"absolute form with its scheme in capitals, a port and a query",
         "GET HTTPS://127.0.0.1:8443/api/v2/omikuji?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {200},
         KEEPS},
        {"absolute form naming no path, which is /",
         "GET https://127.0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {404},
         KEEPS},
        {"HTTP/1.0, served and closed", "GET /api/v2/omikuji HTTP/1.0\r\n\r\n", {200}, ENDS},
        {"HTTP/1.0 asking for keep-alive",
         "GET /api/v2/omikuji HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         {200},
         ENDS},
        {"Connection: close",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         {200},
         ENDS},

        // Field syntax (5) and Host (3.2).
        {"whitespace before the colon",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n",
         {400},
         ENDS},
        {"obs-fold",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\r\n b\r\n\r\n",
         {400},
         ENDS},
        {"obs-fold with a tab",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\r\n\tb\r\n\r\n",
         {400},
         ENDS},
        {"whitespace before the first field",
         "GET /api/v2/omikuji HTTP/1.1\r\n X-A: a\r\nHost: 127.0.0.1\r\n\r\n",
         {400},
         ENDS},
        {"NUL in a field value",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\0b\r\n\r\n"s,
         {400},
         ENDS},
        {"CR alone in a field value",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\rb\r\n\r\n",
         {400},
         ENDS},
        {"a control character in a field name",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nX\x01"
         "A: b\r\n\r\n",
         {400},
         ENDS},
        {"a field without a name",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\n: b\r\n\r\n",
         {400},
         ENDS},
        {"a field line without a colon",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A b\r\n\r\n",
         {400},
         ENDS},
        {"a header of exactly its cap", header_of_size(MAX_HEADER_BYTES), {200}, KEEPS},
        {"a header a byte past its cap, in one write",
         header_of_size(MAX_HEADER_BYTES + 1),
         {431},
         ENDS},
        {"a header past its cap",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " +
             std::string(MAX_HEADER_BYTES, 'a') + "\r\n\r\n",
         {431},
         ENDS},
        {"HTTP/1.1 without Host", "GET /api/v2/omikuji HTTP/1.1\r\n\r\n", {400}, ENDS},
        {"two Host lines",
         "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: example.org\r\n\r\n",
         {400},
         ENDS},

        // Content-Length (6.2, 6.3).
        {"Content-Length", generate_with("Content-Length: " + LENGTH + "\r\n"), {200}, KEEPS},
        {"Content-Length with whitespace around it",
         generate_with("Content-Length:  " + LENGTH + " \r\n"),
         {200},
         KEEPS},
        {"a repeated value in one line",
         generate_with("Content-Length: " + LENGTH + ", " + LENGTH + "\r\n"),
         {400},
         ENDS},
        {"the same value on two lines",
         generate_with("Content-Length: " + LENGTH + "\r\nContent-Length: " + LENGTH + "\r\n"),
         {400},
         ENDS},
        {"two different values",
         generate_with("Content-Length: " + LENGTH + "\r\nContent-Length: 5\r\n"),
         {400},
         ENDS},
        {"a signed value", generate_with("Content-Length: +" + LENGTH + "\r\n"), {400}, ENDS},
        {"a negative value", generate_with("Content-Length: -1\r\n"), {400}, ENDS},
        {"a hexadecimal value", generate_with("Content-Length: 0x28\r\n"), {400}, ENDS},
        {"an empty value", generate_with("Content-Length: \r\n"), {400}, ENDS},
        {"a value past 64 bits",
         generate_with("Content-Length: 99999999999999999999999\r\n"),
         {400},
         ENDS},
        {"a body past its cap",
         generate_with("Content-Length: " + std::to_string(MAX_BODY_BYTES + 1) + "\r\n",
                       std::string(MAX_BODY_BYTES + 1, 'x')),
         {413},
         ENDS},
        {"a POST without a length has no body", generate_with("", ""), {400}, KEEPS},

        // Transfer-Encoding (6.1).
        {"chunked", chunked(two_chunks(hex(10))), {200}, KEEPS},
        {"chunked in capitals",
         generate_with("Transfer-Encoding: CHUNKED\r\n", two_chunks(hex(10))),
         {200},
         KEEPS},
        {"gzip", generate_with("Transfer-Encoding: gzip\r\n"), {400}, ENDS},
        {"identity", generate_with("Transfer-Encoding: identity\r\n"), {400}, ENDS},
        {"chunked, then identity",
         generate_with("Transfer-Encoding: chunked, identity\r\n"),
         {400},
         ENDS},
        {"chunked twice in one line",
         generate_with("Transfer-Encoding: chunked, chunked\r\n", two_chunks(hex(10))),
         {400},
         ENDS},
        {"chunked on two lines",
         generate_with("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
                       two_chunks(hex(10))),
         {400},
         ENDS},
        {"gzip, then chunked",
         generate_with("Transfer-Encoding: gzip, chunked\r\n", two_chunks(hex(10))),
         {501},
         ENDS},
        {"gzip and chunked on two lines",
         generate_with("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                       two_chunks(hex(10))),
         {501},
         ENDS},
        {"an empty Transfer-Encoding", generate_with("Transfer-Encoding: \r\n"), {400}, ENDS},
        {"chunked beside Content-Length",
         generate_with("Transfer-Encoding: chunked\r\nContent-Length: " + LENGTH + "\r\n",
                       two_chunks(hex(10))),
         {400},
         ENDS},
        {"Content-Length beside chunked",
         generate_with("Content-Length: " + LENGTH + "\r\nTransfer-Encoding: chunked\r\n",
                       two_chunks(hex(10))),
         {400},
         ENDS},
        {"chunked in HTTP/1.0",
         "POST /api/otp/generate HTTP/1.0\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
             two_chunks(hex(10)),
         {400},
         ENDS},

        // The chunked coding (7.1).
        {"a chunk extension", chunked(two_chunks(hex(10) + ";name=value")), {200}, KEEPS},
        {"a quoted chunk extension",
         chunked(two_chunks(hex(10) + ";name=\"a value\"")),
         {200},
         KEEPS},
        {"a trailer", chunked(two_chunks(hex(10), "X-Trailer: yes\r\n")), {200}, KEEPS},
        {"a chunk size that is not hexadecimal", chunked(two_chunks("zz")), {400}, ENDS},
        {"a chunk size past 64 bits", chunked(two_chunks("1" + std::string(16, '0'))), {400}, ENDS},
        {"a chunk size with 0x", chunked(two_chunks("0xa")), {400}, ENDS},
        {"chunk data longer than its size", chunked(two_chunks(hex(9))), {400}, ENDS},
        {"a bare LF after a chunk size",
         chunked(hex(GENERATE_BODY.size()) + "\n" + GENERATE_BODY + "\r\n0\r\n\r\n"),
         {400},
         ENDS},
        {"chunks past the body cap", chunked(body_over_cap_in_chunks()), {413}, ENDS},

        // Pipelining (9.3) and Expect (RFC 9110, 10.1.1).
        {"two requests in one write", FORTUNE + FORTUNE, {200, 200}, KEEPS},
        {"three of different kinds",
         FORTUNE + generate_with("Content-Length: " + LENGTH + "\r\n") +
             chunked(two_chunks(hex(10))),
         {200, 200, 200},
         KEEPS},
        {"an application error keeps the connection",
         "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + FORTUNE,
         {404, 200},
         KEEPS},
        {"a refusal after a served request",
         FORTUNE + generate_with("Transfer-Encoding: gzip\r\n"),
         {200, 400},
         ENDS},
        {"Expect: 100-continue with its body",
         generate_with("Expect: 100-continue\r\nContent-Length: " + LENGTH + "\r\n"),
         {200},
         KEEPS},
    };
}

// The rows share one service but each has its own session, so a row that left the service broken
// shows in the ones after it.
TEST(Framing, EachRowIsServedOrRefusedAndARefusalEndsItsConnection) {
    InProcessService service;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        // After a refusal, a request that must go unanswered; after requests that keep the
        // connection, one that shows it still serves.
        const auto result = sorafuda::testing::raw_tls_session(service.port(), service.ca(),
                                                               row.request + SMUGGLED);
        const auto stream = parse_replies(result.reply);
        EXPECT_TRUE(stream.well_formed) << result.reply;

        // A kept connection owes one more 200, to SMUGGLED. Two pipelined fortunes thus expect
        // 200, 200, 200, while a refusal after a served request stays at 200, 400.
        std::vector<int> expected = row.statuses;
        if (!row.ends) {
            expected.push_back(200);
        }
        std::vector<int> statuses;
        for (const auto& reply : stream.replies) {
            statuses.push_back(reply.status);
            EXPECT_EQ(reply.version, 11u);
        }
        // Comparing whole lists catches an extra reply as well as a wrong or missing one, so an
        // answer to SMUGGLED after a refusal fails here.
        EXPECT_EQ(statuses, expected) << result.reply;
        // Each row expects at least one reply, so an empty stream has already failed above; back()
        // on an empty vector would be undefined.
        if (stream.replies.empty()) {
            continue;
        }
        // Only the replies before the last must keep the connection, so a single reply skips this
        // loop.
        for (std::size_t i = 0; i + 1 < stream.replies.size(); ++i) {
            EXPECT_TRUE(stream.replies[i].keep_alive) << "reply " << i;
        }
        // This holds for both kinds of row: with ENDS the last reply is the refusal or the closing
        // 200, with KEEPS it is the answer to SMUGGLED, which asks for the close itself.
        EXPECT_FALSE(stream.replies.back().keep_alive) << "the last reply says Connection: close";
        // close_notify tells a deliberate end from a connection that was merely cut, which would
        // leave the client unsure it had everything.
        EXPECT_TRUE(result.closed_with_notify) << "the service closed with TLS close_notify";
    }
}

}  // namespace
