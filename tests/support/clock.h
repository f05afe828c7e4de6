#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sorafuda::testing {

using Clock = std::chrono::steady_clock;

// How long a test waits for what a draw brings about. It bounds a hang only: a process loads
// libcurl and OpenSSL for its first draw, or just before it, which takes seconds under
// ThreadSanitizer on a busy machine, and each test runs in a process of its own.
constexpr int DRAW_TIMEOUT_MS = 30000;

// Waits until `done` holds, looking every 10 ms, for a state that no event
// announces (what /proc says of a process, what a server thread recorded).
// `hang` bounds only a hang. Whether it came.
inline bool wait_until(const std::function<bool()>& done, Clock::duration hang) {
    const auto give_up = Clock::now() + hang;
    while (!done()) {
        if (Clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A duration in seconds, for messages.
inline double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace sorafuda::testing
