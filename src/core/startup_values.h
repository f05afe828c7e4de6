#pragma once

#include "src/core/limits.h"
#include "src/core/settings.h"

#include <chrono>
#include <string>
#include <string_view>

// What is fixed at start-up: where the fortune service is, which certificates
// to trust for it, the user ID of the run and how long one request may take.
// main fixes them once, before the window is built and before any worker
// thread starts; after that they are only read, so worker threads read them
// without a lock.
//
// They live in libsorafuda_core.so, which the program links and the lazily
// loaded service client links too: one shared library is what gives both sides
// of that dlopen one copy of them.
namespace sorafuda {

// The identifier under which the OTP service knows this program.
inline constexpr std::string_view APP_NAME = "sorafuda_app";

struct StartupValues {
    // Where the service is and which certificates to trust for it.
    Settings settings;
    std::string user_id;
    std::chrono::seconds request_limit = limits::REQUEST_LIMIT;
};

// Makes `values` the ones every later request reads through the names below.
// The program calls it once; tests call it again between draws, never while
// one is in flight.
void fix_startup_values(StartupValues values);

// The values fixed at start-up, by the names the rest of the program knows
// them by: the one way to reach them.
extern const std::string& API_BASE;
extern const std::string& CA_BUNDLE;
extern const std::string& USER_ID;
// How long one request may take, redirects included.
extern const std::chrono::seconds& REQUEST_TIME_LIMIT;

// The settings of the environment, a freshly drawn user ID and the shipped
// limits, fixed. When a setting is wrong it writes "<program>: <why>" to
// standard error and gives false, and the caller ends before it opens anything.
bool fix_startup_values_from_environment(const char* program);

}  // namespace sorafuda
