#pragma once

#include "server/fortune_service/otp_store.h"

#include <atomic>
#include <chrono>

namespace sorafuda::testing {

// A steady clock that moves only when told; atomic because server threads read it.
class ManualClock {
  public:
    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::time_point{
            std::chrono::steady_clock::duration{ticks_.load()}};
    }
    void advance(std::chrono::steady_clock::duration by) { ticks_ += by.count(); }

    server::OtpStore::Clock as_clock() const {
        return [this] { return now(); };
    }

  private:
    // Far from zero so that "now minus a lifetime" stays meaningful.
    std::atomic<std::chrono::steady_clock::rep> ticks_{
        std::chrono::steady_clock::duration{std::chrono::hours{1000}}.count()};
};

}  // namespace sorafuda::testing
