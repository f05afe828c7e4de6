#include "server/fortune_service/server_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace sorafuda::server;

CommandLine parse(std::vector<std::string_view> args) {
    return parse_command_line(args);
}

TEST(ServerOptions, DefaultsToLoopbackOnTheClientsPortWithAThrowawayCertificate) {
    const CommandLine result = parse({});
    const auto* options = std::get_if<ServerOptions>(&result);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->host, "127.0.0.1");
    EXPECT_EQ(options->port, 8443);
    EXPECT_FALSE(options->cert || options->key || options->tls_dir);
    EXPECT_EQ(options->reply_delay.count(), 0);
}

TEST(ServerOptions, TakesValuesAsTheNextArgumentOrAfterEquals) {
    const CommandLine result =
        parse({"--host", "::1", "--port=0", "--delay-ms", "250", "--cert", "s.pem", "--key=s.key"});
    const auto* options = std::get_if<ServerOptions>(&result);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->host, "::1");
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->reply_delay.count(), 250);
    EXPECT_EQ(options->cert, "s.pem");
    EXPECT_EQ(options->key, "s.key");

    const CommandLine dir_result = parse({"--tls-dir", "/tmp/x"});
    const auto* with_dir = std::get_if<ServerOptions>(&dir_result);
    ASSERT_NE(with_dir, nullptr);
    EXPECT_EQ(with_dir->tls_dir, "/tmp/x");
}

TEST(ServerOptions, HelpWinsWhereverItStands) {
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse({"--port", "1", "--help"})));
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse({"-h"})));
}

TEST(ServerOptions, RefusesWhatItCannotHonour) {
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
    };
    for (const auto& args : cases) {
        const CommandLine result = parse(args);
        const auto* error = std::get_if<UsageError>(&result);
        std::string joined;
        for (const auto arg : args) {
            joined += std::string(arg) + ' ';
        }
        ASSERT_NE(error, nullptr) << joined;
        EXPECT_FALSE(error->message.empty());
    }
}

TEST(ServerOptions, HelpTextNamesEveryFlag) {
    const std::string text = usage_text();
    for (const char* flag : {"--host", "--port", "--cert", "--key", "--tls-dir", "--delay-ms",
                             "--help", "listening https://"}) {
        EXPECT_NE(text.find(flag), std::string::npos) << flag;
    }
}

}  // namespace
