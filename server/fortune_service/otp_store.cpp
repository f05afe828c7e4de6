/*
 * Issues and redeems short-lived codes held in memory. Slots sit in a list in issue order, and a
 * map finds a pair's slot through views into that slot's own strings, so additions and removals
 * must change both together under the mutex. Issuing sweeps expired slots, drops the pair's old
 * one and only then evicts for room. Redeeming tests expiry before the digits, and removes the
 * slot on success, on expiry or at the last permitted failure.
 */
#include "server/fortune_service/otp_store.h"

#include "server/fortune_service/entropy.h"

#include <openssl/crypto.h>
#include <iterator>

namespace sorafuda::server {
namespace {

// The length of an OTP is public, so only the digits need hiding from timing.
bool same_otp(std::string_view expected, std::string_view given) {
    return expected.size() == given.size() &&
           CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace

std::string format_otp(std::uint32_t value) {
    // Filled from the right, so 42 becomes "000042"; a value of OTP_SPACE or more would lose its
    // leading digits.
    std::string digits(OTP_DIGITS, '0');
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
        *digit = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return digits;
}

OtpStore::OtpStore() : OtpStore([] { return std::chrono::steady_clock::now(); }, Limits{}) {}

OtpStore::OtpStore(Clock clock, Limits limits) : clock_(std::move(clock)), limits_(limits) {}

std::string OtpStore::issue(const std::string& app_name, const std::string& user_id) {
    std::string otp = format_otp(uniform_below(OTP_SPACE));

    const std::lock_guard lock(mutex_);
    // Read under the lock: otherwise a thread could append an earlier expiry behind a later one
    // and break the order the sweep relies on.
    const auto now = clock_();
    sweep_expired(now);
    // Done before the capacity test, so a pair that asks again in a full store replaces its own
    // slot and evicts no other pair's.
    if (const auto found = index_.find({app_name, user_id}); found != index_.end()) {
        erase(found->second);
    }
    if (!slots_.empty() && slots_.size() >= limits_.capacity) {
        erase(slots_.begin());
    }
    slots_.push_back(Slot{app_name, user_id, otp, now + limits_.lifetime});
    const auto slot = std::prev(slots_.end());
    // The key is built from the stored slot, not from the arguments, whose strings may be gone
    // once the caller returns.
    index_.emplace(std::pair<std::string_view, std::string_view>{slot->app_name, slot->user_id},
                   slot);
    return otp;
}

bool OtpStore::redeem(const std::string& app_name, const std::string& user_id,
                      std::string_view otp) {
    const std::lock_guard lock(mutex_);
    const auto found = index_.find({app_name, user_id});
    if (found == index_.end()) {
        return false;
    }
    const auto slot = found->second;
    if (slot->expires <= clock_()) {
        erase(slot);
        return false;
    }
    if (same_otp(slot->otp, otp)) {
        erase(slot);
        return true;
    }
    if (++slot->failed_attempts >= limits_.max_attempts) {
        erase(slot);
    }
    return false;
}

std::size_t OtpStore::size() const {
    const std::lock_guard lock(mutex_);
    return slots_.size();
}

void OtpStore::erase(Slots::iterator slot) {
    // The map entry must go first, because its key views strings that die with the list node.
    index_.erase({slot->app_name, slot->user_id});
    slots_.erase(slot);
}

void OtpStore::sweep_expired(std::chrono::steady_clock::time_point now) {
    while (!slots_.empty() && slots_.front().expires <= now) {
        erase(slots_.begin());
    }
}

}  // namespace sorafuda::server
