/*
 * Checks the one-time-code store directly, with no HTTP in between. The tests issue a code for an
 * app and user pair and judge what redeem answers and, in some, how many codes the store still
 * holds. Apart from the concurrency test, the stores here run on a clock that moves only when a
 * test advances it, so expiry is reached without sleeping.
 */
#include "server/fortune_service/otp_store.h"
#include "tests/server/support/manual_clock.h"

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace sorafuda::server;
using namespace sorafuda::testing;

// A six-digit code that is surely not `otp`.
std::string other_than(const std::string& otp) {
    // Adds one and wraps at the end of the range: "004207" becomes "004208", and "999999" becomes
    // "000000". The result is padded again, so it differs from the code in value but not in shape.
    return format_otp(static_cast<std::uint32_t>((std::stoul(otp) + 1) % OTP_SPACE));
}

class OtpStoreTest : public ::testing::Test {
  protected:
    // Declared before the store, which takes its clock from it: members are built in this order
    // and destroyed in reverse.
    ManualClock clock_;
    OtpStore store_{clock_.as_clock(), OtpStore::Limits{}};
};

TEST_F(OtpStoreTest, IssuesSixDigitCodes) {
    for (int i = 0; i < 20; ++i) {
        const std::string otp = store_.issue("app", "user" + std::to_string(i));
        // regex_match has to match the whole string, so five or seven digits fail too.
        EXPECT_TRUE(std::regex_match(otp, std::regex("[0-9]{6}"))) << otp;
    }
}

// This suite owns the rules of redeeming; the API tests only check that a verify carries the
// store's verdict.
TEST(OtpRedeeming, OnlyTheLiveCodeOfItsOwnPairRedeemsAndOnlyOnce) {
    // The table is built before a code exists, so it names kinds of guess; the loop below turns
    // each into text. `replaced` needs a case with issue_again, because otherwise the first code
    // is still the live one.
    enum class Guess { issued, other_code, shorter, longer, empty, replaced };
    struct Attempt {
        const char* app;
        const char* user;
        Guess guess;
        bool redeems;
    };
    struct Case {
        const char* what;
        // Alice is issued a second code for "app" before the attempts; `issued` is that one.
        bool issue_again;
        std::vector<Attempt> attempts;
    };
    // Every list of attempts includes one that redeems, which is why the store must be empty at
    // the end of each case.
    const Case cases[] = {
        {"the code redeems once and only once",
         false,
         {{"app", "alice", Guess::issued, true}, {"app", "alice", Guess::issued, false}}},
        // Wrong guesses stay under the attempt limit, so the code itself still works after.
        {"a wrong code does not redeem",
         false,
         {{"app", "alice", Guess::other_code, false}, {"app", "alice", Guess::issued, true}}},
        {"another user or app cannot use it",
         false,
         {{"app", "bob", Guess::issued, false},
          {"other-app", "alice", Guess::issued, false},
          {"app", "alice", Guess::issued, true}}},
        {"near misses do not redeem",
         false,
         {{"app", "alice", Guess::shorter, false},
          {"app", "alice", Guess::longer, false},
          {"app", "alice", Guess::empty, false},
          {"app", "alice", Guess::issued, true}}},
        {"a newer code replaces the older one",
         true,
         {{"app", "alice", Guess::replaced, false}, {"app", "alice", Guess::issued, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        OtpStore store(clock.as_clock(), OtpStore::Limits{});
        const std::string first = store.issue("app", "alice");
        std::string otp = first;
        // Two draws can give the same digits. Issuing until they differ keeps `replaced` from
        // being the live code, which would redeem.
        while (c.issue_again && otp == first) {
            otp = store.issue("app", "alice");
        }
        for (const Attempt& a : c.attempts) {
            // Codes are compared as text: for "004207" the shorter guess is "04207", the same
            // number but not the same code. The longer one is "0042070".
            const std::string guess = a.guess == Guess::issued       ? otp
                                      : a.guess == Guess::other_code ? other_than(otp)
                                      : a.guess == Guess::shorter    ? otp.substr(1)
                                      : a.guess == Guess::longer     ? otp + "0"
                                      : a.guess == Guess::replaced   ? first
                                                                     : "";
            EXPECT_EQ(store.redeem(a.app, a.user, guess), a.redeems)
                << a.app << '/' << a.user << " guessing " << guess << " for " << otp;
        }
        EXPECT_EQ(store.size(), 0u) << "the code is used up";
    }
}

TEST(OtpFormat, KeepsLeadingZeros) {
    EXPECT_EQ(format_otp(0), "000000");
    EXPECT_EQ(format_otp(4207), "004207");
    EXPECT_EQ(format_otp(OTP_SPACE - 1), "999999");
}

TEST_F(OtpStoreTest, CodeLivesForItsLifetimeAndNoLonger) {
    struct Case {
        std::chrono::steady_clock::duration wait;
        bool redeems;
    };
    // The end of the lifetime is exclusive: one millisecond before it the code redeems, at exactly
    // OTP_LIFETIME it does not. The clock runs on from case to case, but each case issues its own
    // code and waits from there.
    const Case cases[] = {{0s, true}, {OTP_LIFETIME - 1ms, true}, {OTP_LIFETIME, false}};
    for (const Case& c : cases) {
        const std::string otp = store_.issue("app", "alice");
        clock_.advance(c.wait);
        EXPECT_EQ(store_.redeem("app", "alice", otp), c.redeems)
            << std::chrono::duration_cast<std::chrono::milliseconds>(c.wait).count() << " ms";
    }
}

TEST_F(OtpStoreTest, TooManyWrongGuessesBurnTheCode) {
    const int limit = OtpStore::Limits{}.max_attempts;
    // Both sides of the limit: after limit - 1 wrong guesses the right code still redeems, after
    // `limit` of them even the right code is refused.
    for (const int wrong : {limit - 1, limit}) {
        const std::string otp = store_.issue("app", "alice");
        for (int i = 0; i < wrong; ++i) {
            EXPECT_FALSE(store_.redeem("app", "alice", other_than(otp)));
        }
        EXPECT_EQ(store_.redeem("app", "alice", otp), wrong < limit) << wrong << " wrong guesses";
    }
}

TEST(OtpStoreBounds, ManyUsersEvictTheOldestBeyondCapacity) {
    ManualClock clock;
    // The clock is never advanced here, so nothing expires and only the capacity can push a code
    // out.
    OtpStore store(clock.as_clock(), {.lifetime = OTP_LIFETIME, .capacity = 8, .max_attempts = 5});
    std::vector<std::string> otps;
    for (int user = 0; user < 100; ++user) {
        otps.push_back(store.issue("app", "user" + std::to_string(user)));
        ASSERT_LE(store.size(), 8u);
    }
    // With 100 users and room for 8, users 92 to 99 remain. User 91 is the newest one evicted and
    // user 92 the oldest one kept, so this pair pins the edge.
    EXPECT_FALSE(store.redeem("app", "user0", otps[0]));
    EXPECT_FALSE(store.redeem("app", "user91", otps[91]));
    EXPECT_TRUE(store.redeem("app", "user92", otps[92]));
    EXPECT_TRUE(store.redeem("app", "user99", otps[99]));
}

TEST(OtpStoreBounds, IssuingSweepsExpiredCodes) {
    ManualClock clock;
    OtpStore store(clock.as_clock(), {});
    for (int user = 0; user < 50; ++user) {
        store.issue("app", "user" + std::to_string(user));
    }
    // At half the lifetime the first fifty are still live, so issuing one more makes 51.
    clock.advance(OTP_LIFETIME / 2);
    const std::string fresh = store.issue("app", "late");
    EXPECT_EQ(store.size(), 51u);

    // The first fifty now reach their full lifetime while "late" is only half way through its own.
    // The next issue drops the fifty and adds one, which leaves "late" and "later".
    clock.advance(OTP_LIFETIME / 2);
    store.issue("app", "later");
    EXPECT_EQ(store.size(), 2u) << "the first fifty have expired";
    EXPECT_TRUE(store.redeem("app", "late", fresh));
}

TEST(OtpStoreConcurrency, ParallelIssueAndRedeemLoseNothing) {
    OtpStore store;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 200;
    // One int per thread, so no two threads write the same element; the threads only count, and
    // the checks wait until they have joined.
    std::vector<int> redeemed(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            const std::string user = "user" + std::to_string(t);
            for (int i = 0; i < ROUNDS; ++i) {
                redeemed[t] += store.redeem("app", user, store.issue("app", user)) ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(redeemed[t], ROUNDS) << "thread " << t;
    }
    EXPECT_EQ(store.size(), 0u);
}

}  // namespace
