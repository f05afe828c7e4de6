#pragma once

#include <chrono>

namespace sorafuda::testing {

using Clock = std::chrono::steady_clock;

// How long a test waits for what a draw brings about. It bounds a hang only: a process loads
// libcurl and OpenSSL for its first draw, or just before it, which takes seconds under
// ThreadSanitizer on a busy machine, and each test runs in a process of its own.
constexpr int DRAW_TIMEOUT_MS = 30000;

// A duration in seconds, for messages.
inline double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace sorafuda::testing
