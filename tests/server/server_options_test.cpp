/*
 * Checks how a list of arguments becomes one of three results: a ServerOptions, a HelpRequested or
 * a UsageError. No server is started; the tests hand arguments to parse() and ask the returned
 * CommandLine which alternative it holds. Where options are expected, std::get_if gives null for
 * another alternative and ASSERT_NE ends the test before the pointer is used. The last test holds
 * the help text, the flag list and the parser against each other.
 */
#include "server/fortune_service/server_options.h"
#include "server/ready_line/ready_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace sorafuda::server;

// The arguments begin with the first flag, not the program name, so an empty list stands for a
// start without flags.
CommandLine parse(std::vector<std::string_view> args) {
    return parse_command_line(args);
}

TEST(ServerOptions, DefaultsToLoopbackOnTheClientsPortWithAThrowawayCertificate) {
    const CommandLine result = parse({});
    const auto* options = std::get_if<ServerOptions>(&result);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->host, "127.0.0.1");
    EXPECT_EQ(options->port, 8443);
    // Fails if even one of the three is set.
    EXPECT_FALSE(options->cert || options->key || options->tls_dir);
    EXPECT_EQ(options->reply_delay.count(), 0);
    EXPECT_EQ(options->limits.handshake_timeout, HANDSHAKE_TIMEOUT);
    EXPECT_EQ(options->limits.header_timeout, HEADER_TIMEOUT);
    EXPECT_EQ(options->limits.request_timeout, REQUEST_TIMEOUT);
    EXPECT_EQ(options->limits.keep_alive_timeout, KEEP_ALIVE_TIMEOUT);
    EXPECT_EQ(options->limits.max_connections, MAX_CONNECTIONS);
    EXPECT_EQ(options->threads, SERVICE_THREADS);
}

TEST(ServerOptions, TakesValuesAsTheNextArgumentOrAfterEquals) {
    // Both forms are mixed in one call, so a value taken from the next argument must be used up
    // before the following flag is read.
    const CommandLine result =
        parse({"--host", "::1", "--port=0", "--delay-ms", "250", "--cert", "s.pem", "--key=s.key"});
    const auto* options = std::get_if<ServerOptions>(&result);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->host, "::1");
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->reply_delay.count(), 250);
    EXPECT_EQ(options->cert, "s.pem");
    EXPECT_EQ(options->key, "s.key");

    // Parsed on its own because a directory together with a certificate and key is refused.
    const CommandLine dir_result = parse({"--tls-dir", "/tmp/x"});
    const auto* with_dir = std::get_if<ServerOptions>(&dir_result);
    ASSERT_NE(with_dir, nullptr);
    EXPECT_EQ(with_dir->tls_dir, "/tmp/x");

    // The header timeout stays below the request timeout here; 5000 against 4000 is refused in a
    // later test.
    const CommandLine limits_result = parse({"--handshake-timeout-ms=1500", "--header-timeout-ms",
                                             "2500", "--request-timeout-ms=4000", "--keep-alive-ms",
                                             "300", "--max-connections", "20", "--threads=3"});
    const auto* limited = std::get_if<ServerOptions>(&limits_result);
    ASSERT_NE(limited, nullptr);
    EXPECT_EQ(limited->limits.handshake_timeout.count(), 1500);
    EXPECT_EQ(limited->limits.header_timeout.count(), 2500);
    EXPECT_EQ(limited->limits.request_timeout.count(), 4000);
    EXPECT_EQ(limited->limits.keep_alive_timeout.count(), 300);
    EXPECT_EQ(limited->limits.max_connections, 20u);
    EXPECT_EQ(limited->threads, 3u);
}

TEST(ServerOptions, HelpWinsWhereverItStands) {
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse({"--port", "1", "--help"})));
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse({"-h"})));
}

TEST(ServerOptions, RefusesWhatItCannotHonour) {
    // Port 65536 is one more than 16 bits can hold, and "80x" starts as a number but does not end
    // as one. "--port" lacks a value while "--port=" has an empty one. A certificate without its
    // key, or a key without its certificate, is refused too.
    const std::vector<std::vector<std::string_view>> cases = {
        {"--verbose"},
        {"port"},
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "80x"},
        {"--port="},
        {"--delay-ms", "60001"},
        {"--delay-ms", "soon"},
        {"--cert", "s.pem"},
        {"--key", "s.key"},
        {"--cert", "s.pem", "--key", "s.key", "--tls-dir", "d"},
        {"--handshake-timeout-ms", "0"},
        {"--header-timeout-ms", "60001"},
        {"--keep-alive-ms", "soon"},
        {"--request-timeout-ms="},
        {"--header-timeout-ms", "5000", "--request-timeout-ms", "4000"},
        {"--max-connections", "0"},
        {"--max-connections", "100001"},
        {"--threads", "0"},
        {"--threads", "65"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto arg : args) {
            joined += std::string(arg) + ' ';
        }
        SCOPED_TRACE(joined);
        const CommandLine result = parse(args);
        const auto* error = std::get_if<UsageError>(&result);
        // Not an ASSERT, so one wrong case does not hide those after it; hence the null check that
        // follows.
        EXPECT_NE(error, nullptr);
        if (error != nullptr) {
            EXPECT_FALSE(error->message.empty());
        }
    }
}

TEST(ServerOptions, HelpTextNamesEveryFlagTheParserKnows) {
    const std::string text = usage_text();
    std::vector<std::string_view> flags = flag_names();
    flags.push_back("--help");
    for (const std::string_view flag : flags) {
        SCOPED_TRACE(flag);
        // The spaces on both sides make the match a whole flag at an indent: a longer flag that
        // merely begins with this one does not count.
        EXPECT_NE(text.find("  " + std::string(flag) + ' '), std::string::npos);
        // Known to the parser: a flag it did not know would be refused as unknown.
        const CommandLine result = parse({flag});
        // A flag that needs a value still gives a UsageError when alone, as "--port" does above,
        // so only the word "unknown" in the message counts as failure.
        const auto* error = std::get_if<UsageError>(&result);
        EXPECT_TRUE(error == nullptr || error->message.find("unknown") == std::string::npos)
            << error->message;
    }
    EXPECT_NE(text.find(ready_line_form()), std::string::npos) << "the ready line";
}

}  // namespace
