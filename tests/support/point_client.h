#pragma once

#include "src/core/limits.h"
#include "src/core/startup_values.h"
#include "src/core/user_id.h"
#include "tests/support/test_https_server.h"

#include <chrono>
#include <filesystem>
#include <string>

// The client's settings as a test fixes them: the values start-up would fix, pointing at a
// server of the test's own.
namespace sorafuda::testing {

// Every test user is the same one, so request bodies can be checked whole.
inline constexpr int TEST_USER_SUFFIX = 42;

// Points the client at `api_base`, trusting `ca_file`, as start-up would.
inline void point_client_at(const std::string& api_base, const std::filesystem::path& ca_file,
                            std::chrono::seconds request_limit = limits::REQUEST_LIMIT) {
    fix_startup_values(
        {{api_base, ca_file.string()}, format_user_id(TEST_USER_SUFFIX), request_limit});
}

inline void point_client_at(const TestHttpsServer& server, const std::string& host = "localhost") {
    point_client_at(server.base_url(host), server.ca_file());
}

}  // namespace sorafuda::testing
