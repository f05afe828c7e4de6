#include "src/core/settings.h"
#include "server/throwaway_ca/temporary_directory.h"
#include "src/core/user_id.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace sorafuda {
namespace {

// What libcurl reads as the host and port of `address`, or "" when it refuses it.
std::string curl_host_and_port(const char* address) {
    CURLU* url = curl_url();
    std::string read;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(url, CURLUPART_URL, address, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        read = std::string(host) + " " + port;
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(url);
    return read;
}

TEST(ApiBase, OnlySchemeHostAndPort) {
    const struct {
        const char* address;
        bool valid;
        const char* host_and_port = "";
    } cases[] = {
        {"https://localhost:8443", true, "localhost 8443"},
        {"https://fortune.example", true, "fortune.example 443"},
        {"https://127.0.0.1:1", true, "127.0.0.1 1"},
        {"https://[::1]:8443", true, "[::1] 8443"},
        {"https://[::1]", true, "[::1] 443"},
        {"HTTPS://Fortune.Example:65535", true, "Fortune.Example 65535"},
        {"https://xn--r8jz45g.jp", true, "xn--r8jz45g.jp 443"},
        {"https://fortune_1.example", true, "fortune_1.example 443"},
        {"https://localhost:", false},
        {"https://localhost:0", false},
        {"https://localhost:65536", false},
        {"https://localhost:+80", false},
        {"https://localhost:8443x", false},
        {"https://[]", false},
        {"https://[::1", false},
        {"https://[fe80::1%25eth0]", false},
        {"https://例え.jp", false},
        {"https://local%2ehost", false},
        {"https://localhost\\@evil.example", false},
        {"https://localhost\n", false},
        {" https://localhost", false},
        {"https://localhost ", false},
        {"https:localhost", false},
        {"https:///localhost", false},
        {"https://localhost:8443/", false},
        {"https://localhost/api", false},
        {"https://localhost?x=1", false},
        {"https://localhost#top", false},
        {"https://user:secret@localhost", false},
        {"http://localhost:8443", false},
        {"ftp://localhost", false},
        {"localhost:8443", false},
        {"https://", false},
        {"https://local host", false},
        {"https://localhost:99999", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!api_base_problem(c.address).has_value(), c.valid) << c.address;
        // Requests hand the address to libcurl as it was written.
        if (c.valid) {
            EXPECT_EQ(curl_host_and_port(c.address), c.host_and_port) << c.address;
        }
    }
}

std::variant<Settings, std::string> read_with(std::map<std::string, std::string> environment) {
    return read_settings([&](const char* name) -> std::optional<std::string> {
        const auto it = environment.find(name);
        return it == environment.end() ? std::nullopt : std::optional(it->second);
    });
}

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
        std::ofstream{empty};
    }
    const server::TemporaryDirectory dir{"sorafuda-settings"};
    const std::string bundle = (dir.path() / "bundle.pem").string();
    const std::string empty = (dir.path() / "empty.pem").string();
};

TEST_F(SettingsTest, DefaultsAndOverrides) {
    const auto defaults = read_with({});
    ASSERT_TRUE(std::holds_alternative<Settings>(defaults));
    EXPECT_EQ(std::get<Settings>(defaults).api_base, SORAFUDA_DEFAULT_API_BASE);
    EXPECT_EQ(std::get<Settings>(defaults).ca_bundle, "");

    const auto set = read_with(
        {{API_BASE_VARIABLE, "https://omikuji.example:9000"}, {CA_BUNDLE_VARIABLE, bundle}});
    ASSERT_TRUE(std::holds_alternative<Settings>(set));
    EXPECT_EQ(std::get<Settings>(set).api_base, "https://omikuji.example:9000");
    EXPECT_EQ(std::get<Settings>(set).ca_bundle, bundle);

    const auto blank = read_with({{API_BASE_VARIABLE, ""}, {CA_BUNDLE_VARIABLE, ""}});
    ASSERT_TRUE(std::holds_alternative<Settings>(blank));
    EXPECT_EQ(std::get<Settings>(blank).api_base, SORAFUDA_DEFAULT_API_BASE);
}

TEST_F(SettingsTest, ProblemsNameTheSetting) {
    const struct {
        std::map<std::string, std::string> environment;
        const char* named;
    } cases[] = {
        {{{API_BASE_VARIABLE, "http://localhost:8443"}}, API_BASE_VARIABLE},
        {{{API_BASE_VARIABLE, "https://localhost:8443/"}}, API_BASE_VARIABLE},
        {{{CA_BUNDLE_VARIABLE, "/nonexistent/ca.pem"}}, CA_BUNDLE_VARIABLE},
        {{{CA_BUNDLE_VARIABLE, empty}}, CA_BUNDLE_VARIABLE},
        // Opened like a file, and the read fails.
        {{{CA_BUNDLE_VARIABLE, dir.path().string()}}, CA_BUNDLE_VARIABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const auto result = read_with(c.environment);
        const auto* message_of = std::get_if<std::string>(&result);
        EXPECT_NE(message_of, nullptr) << "a problem";
        if (message_of == nullptr) {
            continue;
        }
        const std::string& message = *message_of;
        EXPECT_EQ(message.rfind(c.named, 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(UserId, ThreeDigitsWithLeadingZeros) {
    EXPECT_EQ(format_user_id(0), "omikuji_user_otp_000");
    EXPECT_EQ(format_user_id(7), "omikuji_user_otp_007");
    EXPECT_EQ(format_user_id(42), "omikuji_user_otp_042");
    EXPECT_EQ(format_user_id(999), "omikuji_user_otp_999");
}

TEST(UserId, SuffixesCoverTheWholeRange) {
    std::set<int> seen;
    for (int i = 0; i < 20000; ++i) {
        const int suffix = draw_random_suffix();
        ASSERT_GE(suffix, 0);
        ASSERT_LT(suffix, USER_ID_SUFFIXES);
        seen.insert(suffix);
    }
    // Twenty draws per value leave a value unseen with odds of about 2e-9 each.
    EXPECT_EQ(seen.size(), static_cast<size_t>(USER_ID_SUFFIXES));
}

}  // namespace
}  // namespace sorafuda
