#include "server/ready_line/ready_line.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using sorafuda::server::format_ready_line;
using sorafuda::server::parse_ready_line;
using sorafuda::server::ReadyLine;

TEST(ReadyLine, WhatIsWrittenReadsBackAsTheSameAddressAndCa) {
    const ReadyLine cases[] = {
        {.host = "127.0.0.1", .port = 43117, .ca = "/tmp/sorafuda-fortune-Ab12/ca.pem"},
        {.host = "[::1]", .port = 1, .ca = "/tmp/with space/ca.pem"},
        {.host = "localhost", .port = 65535, .ca = ""},
    };
    for (const ReadyLine& ready : cases) {
        const std::string line = format_ready_line(ready);
        SCOPED_TRACE(line);
        const std::optional<ReadyLine> read = parse_ready_line(line);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->host, ready.host);
        EXPECT_EQ(read->port, ready.port);
        EXPECT_EQ(read->ca, ready.ca);
        EXPECT_EQ(read->address(), "https://" + ready.host + ':' + std::to_string(ready.port));
    }
    EXPECT_EQ(format_ready_line({.host = "127.0.0.1", .port = 8443, .ca = "/x/ca.pem"}),
              "listening https://127.0.0.1:8443 ca=/x/ca.pem");
}

TEST(ReadyLine, AnythingElseIsNotTakenForOne) {
    for (const char* line : {
             "",
             "listening",
             "listening http://127.0.0.1:8443 ca=/ca.pem",
             "Listening https://127.0.0.1:8443 ca=/ca.pem",
             "listening https://127.0.0.1 ca=/ca.pem",
             "listening https://:8443 ca=/ca.pem",
             "listening https://[]:8443 ca=/ca.pem",
             "listening https://[::1:8443 ca=/ca.pem",
             "listening https://127.0.0.1: ca=/ca.pem",
             "listening https://127.0.0.1:0 ca=/ca.pem",
             "listening https://127.0.0.1:08443 ca=/ca.pem",
             "listening https://127.0.0.1:-1 ca=/ca.pem",
             "listening https://127.0.0.1:65536 ca=/ca.pem",
             "listening https://127.0.0.1:99999999999 ca=/ca.pem",
             "listening https://127.0.0.1:8443",
             "listening https://127.0.0.1:8443ca=/ca.pem",
             "listening https://127.0.0.1:8443 ca=/ca.pem\r",
             "cannot listen: address in use",
         }) {
        EXPECT_FALSE(parse_ready_line(line)) << '"' << line << '"';
    }
}

}  // namespace
