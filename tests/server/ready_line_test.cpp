/*
 * Holds the writer and the parser of the ready line to each other and to one line spelled out in
 * full. Values go through the writer and back, the documented form is filled in and compared with
 * that line, and damaged copies of it must be refused by the parser.
 */
#include "server/ready_line/ready_line.h"

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

using sorafuda::server::format_ready_line;
using sorafuda::server::parse_ready_line;
using sorafuda::server::ready_line_form;
using sorafuda::server::ReadyLine;

// The line the service writes for 127.0.0.1:8443 and /x/ca.pem, held to the form its readers
// outside the code keep to (the README, the package's own test, a user's script).
const std::string WRITTEN = "listening https://127.0.0.1:8443 ca=/x/ca.pem";

// WRITTEN with the first `from` in it made `to`.
std::string changed(const std::string& from, const std::string& to) {
    // If `from` is absent the test fails here, so a later edit of WRITTEN cannot quietly turn a
    // damaged line into an undamaged one.
    std::string line = WRITTEN;
    const auto at = line.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << '"' << from << "\" is not in " << WRITTEN;
        return WRITTEN;
    }
    return line.replace(at, from.size(), to);
}

TEST(ReadyLine, WhatIsWrittenReadsBackAsTheSameAddressAndCa) {
    // The edges of what a line can carry: a bracketed IPv6 host, the lowest and highest port, a
    // path with a space in it, and an empty path.
    const ReadyLine cases[] = {
        {.host = "127.0.0.1", .port = 43117, .ca = "/tmp/sorafuda-fortune-Ab12/ca.pem"},
        {.host = "[::1]", .port = 1, .ca = "/tmp/with space/ca.pem"},
        {.host = "localhost", .port = 65535, .ca = ""},
    };
    for (const ReadyLine& ready : cases) {
        const std::string line = format_ready_line(ready);
        SCOPED_TRACE(line);
        const std::optional<ReadyLine> read = parse_ready_line(line);
        EXPECT_TRUE(read);
        // Skips only this case; an ASSERT would end the test and leave the other cases unchecked.
        if (!read) {
            continue;
        }
        EXPECT_EQ(read->host, ready.host);
        EXPECT_EQ(read->port, ready.port);
        EXPECT_EQ(read->ca, ready.ca);
        EXPECT_EQ(read->address(), "https://" + ready.host + ':' + std::to_string(ready.port));
    }
    // Reading back alone would still pass if writer and parser changed together, so the exact text
    // is pinned as well.
    EXPECT_EQ(format_ready_line({.host = "127.0.0.1", .port = 8443, .ca = "/x/ca.pem"}), WRITTEN);
}

TEST(ReadyLine, ItsFormIsTheLineWithItsPartsNamed) {
    std::string form = ready_line_form();
    for (const auto& [name, value] : {std::pair{"HOST", "127.0.0.1"}, std::pair{"PORT", "8443"},
                                      std::pair{"PATH", "/x/ca.pem"}}) {
        const auto at = form.find(name);
        EXPECT_NE(at, std::string::npos) << name << " in " << form;
        if (at != std::string::npos) {
            form.replace(at, std::string(name).size(), value);
        }
    }
    EXPECT_EQ(form, WRITTEN);
}

TEST(ReadyLine, AnythingElseIsNotTakenForOne) {
    // The space before "ca=", the last one in WRITTEN because its path has none.
    const std::string::size_type last_space = WRITTEN.rfind(' ');
    // Each entry breaks one thing. Among the ports, 0 and 65536 lie just outside the accepted 1 to
    // 65535, "08443" has the right value but a leading zero, and 99999999999 does not fit in 32
    // bits.
    for (const std::string& line : {
             std::string(),
             WRITTEN.substr(0, WRITTEN.find(' ')),
             changed("https://", "http://"),
             changed("l", "L"),
             changed("127.0.0.1:8443", "127.0.0.1"),
             changed("127.0.0.1", ""),
             changed("127.0.0.1", "[]"),
             changed("127.0.0.1", "[::1"),
             changed(":8443", ":"),
             changed(":8443", ":0"),
             changed(":8443", ":08443"),
             changed(":8443", ":-1"),
             changed(":8443", ":65536"),
             changed(":8443", ":99999999999"),
             // The CA's part missing, or not set off by its space.
             WRITTEN.substr(0, last_space),
             std::string(WRITTEN).erase(last_space, 1),
             WRITTEN + "\r",
             std::string("cannot listen: address in use"),
         }) {
        EXPECT_FALSE(parse_ready_line(line)) << '"' << line << '"';
    }
}

}  // namespace
