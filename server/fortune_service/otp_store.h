#pragma once

#include "server/fortune_service/service_limits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace sorafuda::server {

// `value` (below OTP_SPACE) as OTP_DIGITS decimal digits, leading zeros kept.
std::string format_otp(std::uint32_t value);

// One-time passwords per (app name, user ID) pair. Thread-safe: request handlers share one.
class OtpStore {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Limits {
        std::chrono::steady_clock::duration lifetime = OTP_LIFETIME;
        std::size_t capacity = MAX_LIVE_OTPS;
        int max_attempts = MAX_VERIFY_ATTEMPTS;
    };

    OtpStore();
    OtpStore(Clock clock, Limits limits);

    // A fresh random OTP of OTP_DIGITS digits; the pair's earlier OTP, if any, stops working.
    std::string issue(const std::string& app_name, const std::string& user_id);

    // True only for the pair's live OTP, which is then used up. A wrong guess counts
    // against the OTP, which is dropped after limits.max_attempts of them.
    bool redeem(const std::string& app_name, const std::string& user_id, std::string_view otp);

    // OTPs held, counting expired ones not yet swept; never more than limits.capacity.
    std::size_t size() const;

  private:
    struct Slot {
        std::string app_name;
        std::string user_id;
        std::string otp;
        std::chrono::steady_clock::time_point expires;
        int failed_attempts = 0;
    };
    using Slots = std::list<Slot>;

    void erase(Slots::iterator slot);
    void sweep_expired(std::chrono::steady_clock::time_point now);

    const Clock clock_;
    const Limits limits_;
    mutable std::mutex mutex_;
    // Every OTP lives for the same time, so issue order is also expiry order: the sweep and
    // the eviction of the oldest both work from the front.
    Slots slots_;
    // Keys view the strings of the slot they point at; list nodes never move.
    std::map<std::pair<std::string_view, std::string_view>, Slots::iterator> index_;
};

}  // namespace sorafuda::server
