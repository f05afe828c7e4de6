#include "server/fortune_service/otp_store.h"

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/server/support/manual_clock.h"

namespace {

using namespace std::chrono_literals;
using sorafuda::server::format_otp;
using sorafuda::server::OTP_LIFETIME;
using sorafuda::server::OTP_SPACE;
using sorafuda::server::OtpStore;
using sorafuda::testing::ManualClock;

// A six-digit code that is surely not `otp`.
std::string other_than(const std::string& otp) {
    return format_otp(static_cast<std::uint32_t>((std::stoul(otp) + 1) % OTP_SPACE));
}

class OtpStoreTest : public ::testing::Test {
  protected:
    ManualClock clock_;
    OtpStore store_{clock_.as_clock(), OtpStore::Limits{}};
};

TEST_F(OtpStoreTest, IssuesSixDigitCodesThatRedeemExactlyOnce) {
    const std::string otp = store_.issue("app", "alice");
    EXPECT_TRUE(std::regex_match(otp, std::regex("[0-9]{6}"))) << otp;
    EXPECT_TRUE(store_.redeem("app", "alice", otp));
    EXPECT_FALSE(store_.redeem("app", "alice", otp));
}

TEST_F(OtpStoreTest, OnlyTheExactCodeOfTheSamePairRedeems) {
    const std::string otp = store_.issue("app", "alice");
    EXPECT_FALSE(store_.redeem("app", "alice", other_than(otp)));
    EXPECT_FALSE(store_.redeem("app", "bob", otp));
    EXPECT_FALSE(store_.redeem("other-app", "alice", otp));
    EXPECT_FALSE(store_.redeem("app", "alice", otp.substr(1)));
    EXPECT_FALSE(store_.redeem("app", "alice", otp + "0"));
    EXPECT_FALSE(store_.redeem("app", "alice", ""));
    // Wrong guesses so far stay under the attempt limit, so the code itself still works.
    EXPECT_TRUE(store_.redeem("app", "alice", otp));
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
    const Case cases[] = {{0s, true}, {OTP_LIFETIME - 1ms, true}, {OTP_LIFETIME, false}};
    for (const Case& c : cases) {
        const std::string otp = store_.issue("app", "alice");
        clock_.advance(c.wait);
        EXPECT_EQ(store_.redeem("app", "alice", otp), c.redeems)
            << std::chrono::duration_cast<std::chrono::milliseconds>(c.wait).count() << " ms";
    }
}

TEST_F(OtpStoreTest, NewerCodeReplacesTheOlderOne) {
    const std::string older = store_.issue("app", "alice");
    std::string newer = store_.issue("app", "alice");
    while (newer == older) {
        newer = store_.issue("app", "alice");
    }
    EXPECT_FALSE(store_.redeem("app", "alice", older));
    EXPECT_TRUE(store_.redeem("app", "alice", newer));
    EXPECT_EQ(store_.size(), 0u);
}

TEST_F(OtpStoreTest, TooManyWrongGuessesBurnTheCode) {
    const int limit = OtpStore::Limits{}.max_attempts;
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
    OtpStore store(clock.as_clock(), {.lifetime = OTP_LIFETIME, .capacity = 8, .max_attempts = 5});
    std::vector<std::string> otps;
    for (int user = 0; user < 100; ++user) {
        otps.push_back(store.issue("app", "user" + std::to_string(user)));
        ASSERT_LE(store.size(), 8u);
    }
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
    clock.advance(OTP_LIFETIME / 2);
    const std::string fresh = store.issue("app", "late");
    EXPECT_EQ(store.size(), 51u);

    clock.advance(OTP_LIFETIME / 2);
    store.issue("app", "later");
    EXPECT_EQ(store.size(), 2u) << "the first fifty have expired";
    EXPECT_TRUE(store.redeem("app", "late", fresh));
}

TEST(OtpStoreConcurrency, ParallelIssueAndRedeemLoseNothing) {
    OtpStore store;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 200;
    std::vector<int> redeemed(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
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
