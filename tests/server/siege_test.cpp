#include "tests/server/support/honest_draw.h"
#include "tests/server/support/hostile_clients.h"
#include "tests/server/support/raw_tls_session.h"
#include "tests/support/local_service_child.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace sorafuda::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* SERVER = SORAFUDA_FORTUNE_SERVER;

// Short deadlines, far enough apart that a connection cut by the wrong one shows.
constexpr auto HANDSHAKE_DEADLINE = 1500ms;
constexpr auto HEADER_DEADLINE = 2500ms;
constexpr auto REQUEST_DEADLINE = 4000ms;
// Far more often than any deadline: only a deadline for a whole stage cuts these.
constexpr auto TRICKLE_EVERY = 200ms;
// A service that gives each held connection a thread of a pool would keep a draw waiting
// until the first deadline.
constexpr auto DRAW_LIMIT = 1000ms;
// How late a cut may come: timers run late on a busy machine, under a sanitizer above all.
constexpr auto CUT_SLACK = 1000ms;
// Of each hostile kind.
constexpr int EACH = 30;

std::vector<std::string> short_deadlines() {
    const auto ms = [](std::chrono::milliseconds d) { return std::to_string(d.count()); };
    return {"--handshake-timeout-ms", ms(HANDSHAKE_DEADLINE), "--header-timeout-ms",
            ms(HEADER_DEADLINE),      "--request-timeout-ms", ms(REQUEST_DEADLINE)};
}

Clock::duration timed_draw(const LocalServiceChild& service) {
    const auto started = Clock::now();
    EXPECT_TRUE(honest_draw(service.port(), service.ca()));
    return Clock::now() - started;
}

long long ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST(ServiceUnderSiege, EachStallingKindIsCutByItsOwnDeadlineWhileDrawsGoOn) {
    LocalServiceChild service(SERVER, short_deadlines());
    HostileClients siege(service.port(), TRICKLE_EVERY);
    // A cut is seen only once the siege has started, so the kinds whose connections take a
    // handshake each to open, slow under a sanitizer on a busy machine, go first and under
    // the longest deadlines; those with the shortest are opened last, at once.
    for (const Hostile kind : {Hostile::body_trickle, Hostile::header_trickle,
                               Hostile::stalled_handshake, Hostile::silent}) {
        siege.open(kind, EACH);
    }
    siege.start();

    for (int draw = 0; draw < 3; ++draw) {
        EXPECT_LT(timed_draw(service), DRAW_LIMIT) << "draw " << draw;
    }
    ASSERT_EQ(siege.open_count(), 4u * EACH) << "the draws came while every connection was held";

    const std::map<Hostile, std::chrono::milliseconds> deadline{
        {Hostile::silent, HANDSHAKE_DEADLINE},
        {Hostile::stalled_handshake, HANDSHAKE_DEADLINE},
        {Hostile::header_trickle, HEADER_DEADLINE},
        {Hostile::body_trickle, REQUEST_DEADLINE},
    };
    std::map<Hostile, std::vector<Clock::duration>> cut_after;
    std::map<Hostile, int> never_cut;
    for (const auto& outcome : siege.wait_until_closed(REQUEST_DEADLINE + CUT_SLACK + 1s)) {
        if (outcome.closed_after) {
            cut_after[outcome.kind].push_back(*outcome.closed_after);
        } else {
            ++never_cut[outcome.kind];
        }
    }
    for (const Hostile kind : sorafuda::testing::ALL_HOSTILE_KINDS) {
        SCOPED_TRACE(sorafuda::testing::name_of(kind));
        EXPECT_EQ(never_cut[kind], 0);
        const auto& cuts = cut_after[kind];
        EXPECT_FALSE(cuts.empty());
        if (cuts.empty()) {
            continue;
        }
        const auto [earliest, latest] = std::minmax_element(cuts.begin(), cuts.end());
        EXPECT_GE(ms(*earliest), ms(deadline.at(kind) - 100ms)) << "cut before its deadline";
        EXPECT_LE(ms(*latest), ms(deadline.at(kind) + CUT_SLACK)) << "cut late";
    }
    EXPECT_TRUE(honest_draw(service.port(), service.ca()));
}

TEST(ServiceUnderSiege, PastTheCapEachNewConnectionClosesTheOldest) {
    // A handshake deadline long enough that only the cap can explain a cut.
    LocalServiceChild service(SERVER,
                              {"--max-connections", "20", "--handshake-timeout-ms", "30000"});
    HostileClients older(service.port(), TRICKLE_EVERY);
    older.open(Hostile::silent, 20);
    older.start();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(older.open_count(), 20u) << "within the cap every connection is held";

    HostileClients newer(service.port(), TRICKLE_EVERY);
    newer.open(Hostile::silent, 20);
    newer.start();
    for (const auto& outcome : older.wait_until_closed(2s)) {
        EXPECT_TRUE(outcome.closed_after) << "an older connection outlived the cap";
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(newer.open_count(), 20u) << "the newer ones replaced them";

    EXPECT_LT(timed_draw(service), DRAW_LIMIT);
    std::this_thread::sleep_for(200ms);
    // The draw's first connection took one's place; each later one took one's place unless
    // the one before it was already gone.
    EXPECT_LE(newer.open_count(), 19u);
    EXPECT_GE(newer.open_count(), 17u);
}

TEST(ServiceUnderSiege, OutOfDescriptorsItClosesTheOldestWithoutSpinning) {
    // Descriptors run out long before the connection cap.
    LocalServiceChild service(SERVER, {"--handshake-timeout-ms", "30000"},
                              {"/usr/bin/prlimit", "--nofile=64:64"});
    // A draw first, so the service has been through every step of one before it is short of
    // descriptors: UBSan needs a spare one the first time it checks a type, and would report
    // a type first met then as a fault of ours.
    EXPECT_TRUE(honest_draw(service.port(), service.ca()));
    HostileClients siege(service.port(), TRICKLE_EVERY);
    siege.open(Hostile::silent, 90);
    siege.start();

    // The connections beyond the limit wait in the backlog while the service makes room for
    // them one by one: it must be pausing between tries, not retrying in a loop.
    const auto cpu_before = service.cpu_time();
    std::this_thread::sleep_for(1s);
    EXPECT_LT((service.cpu_time() - cpu_before).count(), 0.3) << "CPU seconds in one second";

    EXPECT_LT(timed_draw(service), 3s) << "behind what is left of the backlog";
    EXPECT_GE(90 - static_cast<int>(siege.open_count()), 20)
        << "the oldest connections were closed to make room";
}

TEST(ServiceUnderSiege, SignalEndsItWithinTwoSecondsEvenMidSiege) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        // Default deadlines: nothing is cut before the signal; one request waits out a delay.
        LocalServiceChild service(SERVER, {"--delay-ms", "10000"});
        HostileClients siege(service.port(), TRICKLE_EVERY);
        for (const Hostile kind : sorafuda::testing::ALL_HOSTILE_KINDS) {
            siege.open(kind, EACH);
        }
        siege.start();
        std::thread delayed([&] {
            try {
                sorafuda::testing::raw_tls_exchange(
                    service.port(), service.ca(),
                    "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            } catch (const std::exception&) {
                // Cut off by the stop, which is the point.
            }
        });
        std::this_thread::sleep_for(300ms);

        const auto signalled = Clock::now();
        service.process().send_signal(signal);
        const auto status = service.process().wait(5s);
        const auto taken = Clock::now() - signalled;
        delayed.join();
        EXPECT_EQ(status, std::optional<int>(0));
        EXPECT_LT(ms(taken), 2000);
        EXPECT_EQ(siege.wait_until_closed(1s).size(), 4u * EACH);
        EXPECT_EQ(siege.open_count(), 0u);
    }
}

}  // namespace

TEST(ConnectionDeadlines, KeptAliveConnectionServesItsNextRequestThenClosesWhenIdle) {
    constexpr auto KEEP_ALIVE = 500ms;
    LocalServiceChild service(SERVER, {"--keep-alive-ms", std::to_string(KEEP_ALIVE.count())});
    const std::string fortune = "GET /api/v2/omikuji HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    // Two requests in one write: the second is read from what came with the first.
    const auto started = Clock::now();
    const std::string replies =
        sorafuda::testing::raw_tls_exchange(service.port(), service.ca(), fortune + fortune);
    const auto open_for = Clock::now() - started;

    std::size_t answered = 0;
    for (auto at = replies.find("HTTP/1.1 200 "); at != std::string::npos;
         at = replies.find("HTTP/1.1 200 ", at + 1)) {
        ++answered;
    }
    EXPECT_EQ(answered, 2u) << replies;
    EXPECT_GE(ms(open_for), ms(KEEP_ALIVE - 50ms)) << "closed before the keep-alive time";
    EXPECT_LE(ms(open_for), ms(KEEP_ALIVE + CUT_SLACK)) << "held past the keep-alive time";
}
