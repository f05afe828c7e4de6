#pragma once

#include <chrono>

namespace sorafuda::testing {

using Clock = std::chrono::steady_clock;

// A duration in seconds, for messages.
inline double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace sorafuda::testing
