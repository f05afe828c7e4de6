#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorafuda::server {

// Loopback by default so a demo service is never reachable from the network by accident.
inline constexpr std::string_view kDefaultHost = "127.0.0.1";
// The port the desktop client looks for when no address is configured.
inline constexpr int kDefaultPort = 8443;

// Six digits is what users are used to typing; the client shows it as such.
inline constexpr int kOtpDigits = 6;
inline constexpr std::uint32_t kOtpSpace = 1'000'000;
// Long enough to read and type a code, short enough that a leaked one is soon useless.
inline constexpr std::chrono::seconds kOtpLifetime{60};
// A handful of typos is human; beyond that someone is guessing, so the OTP is burnt.
inline constexpr int kMaxVerifyAttempts = 5;
// Caps the store at a few MiB (entry ~ two ids of kMaxIdBytes plus bookkeeping) however many
// user IDs call; past it the oldest OTP is dropped, which costs that user a new generate.
inline constexpr std::size_t kMaxLiveOtps = 10'000;
// App names and user IDs are short tokens; the cap keeps each store entry small.
inline constexpr std::size_t kMaxIdBytes = 256;

// Every legitimate request is a few dozen bytes; this leaves ample slack and no more.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;
// Longer artificial delays would only look like a hung service and stall shutdown.
inline constexpr std::chrono::milliseconds kMaxReplyDelay{60'000};
// Request paths and methods are echoed into the log; longer ones are cut to keep lines short.
inline constexpr std::size_t kMaxLoggedFieldBytes = 200;

// Idle keep-alive connections are held this long, which is also how long a shutdown may wait
// for them; a client's generate, verify and draw come well within it.
inline constexpr int kKeepAliveTimeoutSeconds = 2;

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

}  // namespace sorafuda::server
