// The local fortune service under a siege of stalling connections, at its default deadlines:
// how long an honest draw takes while they are held, what they cost in memory, how soon the
// service cuts each kind, and how soon a signal stops it in the middle of them.
//
//   sorafuda_siege_bench SERVER EACH DRAWS
//
// EACH connections of each hostile kind; DRAWS draws while they are held.

#include "bench/bench_report.h"
#include "server/fortune_service/service_limits.h"
#include "tests/server/support/honest_draw.h"
#include "tests/server/support/hostile_clients.h"
#include "tests/support/local_service_child.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace sorafuda::bench;
using namespace sorafuda::testing;

// The goals the service promises.
constexpr double MAX_DRAW_SECONDS = 0.5;
constexpr double MAX_GROWTH_MIB = 64;
constexpr double MAX_STOP_SECONDS = 2;
constexpr double MAX_CUT_SECONDS = 60;
// As a stalling client would: a byte now and then, never often enough to look idle.
constexpr auto TRICKLE_EVERY = 2s;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void besiege(HostileClients& siege, int each) {
    for (const Hostile kind : sorafuda::testing::ALL_HOSTILE_KINDS) {
        siege.open(kind, each);
    }
    siege.start();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERVER EACH DRAWS\n", argv[0]);
        return 2;
    }
    const std::string server = argv[1];
    const int each = std::atoi(argv[2]);
    const int draws = std::atoi(argv[3]);
    const std::string held = std::to_string(4 * each) + " held";

    std::vector<double> draw_seconds;
    double growth_mib = 0;
    bool all_held = true;
    std::map<Hostile, double> latest_cut;
    int never_cut = 0;
    {
        LocalServiceChild service(server, {});
        // A few draws first, so the memory a first request costs is not counted as the siege's.
        for (int i = 0; i < 3; ++i) {
            sorafuda::testing::honest_draw(service.port(), service.ca());
        }
        const long long before = service.resident_bytes();
        HostileClients siege(service.port(), TRICKLE_EVERY);
        besiege(siege, each);
        std::this_thread::sleep_for(1s);
        growth_mib = static_cast<double>(service.resident_bytes() - before) / (1024.0 * 1024.0);
        std::printf("resident memory before %.1f MiB, with %s %.1f MiB\n",
                    static_cast<double>(before) / (1024.0 * 1024.0), held.c_str(),
                    static_cast<double>(service.resident_bytes()) / (1024.0 * 1024.0));
        for (int i = 0; i < draws; ++i) {
            const auto started = Clock::now();
            const bool ok = sorafuda::testing::honest_draw(service.port(), service.ca());
            draw_seconds.push_back(ok ? seconds(Clock::now() - started) : 1e9);
            std::printf("draw %d: %.1f ms%s\n", i + 1, draw_seconds.back() * 1000,
                        ok ? "" : " FAILED");
        }
        all_held = siege.open_count() == static_cast<std::size_t>(4 * each);
        std::printf("still held after the draws: %zu\n", siege.open_count());
        for (const auto& outcome : siege.wait_until_closed(61s)) {
            if (!outcome.closed_after) {
                ++never_cut;
                continue;
            }
            latest_cut[outcome.kind] =
                std::max(latest_cut[outcome.kind], seconds(*outcome.closed_after));
        }
    }

    double stop_seconds = 0;
    std::optional<int> status;
    {
        LocalServiceChild service(server, {});
        HostileClients siege(service.port(), TRICKLE_EVERY);
        besiege(siege, each);
        std::this_thread::sleep_for(1s);
        const auto signalled = Clock::now();
        service.process().send_signal(SIGTERM);
        status = service.process().wait(10s);
        stop_seconds = seconds(Clock::now() - signalled);
    }

    const double slowest = maximum(draw_seconds);
    print_row("siege: slowest of " + std::to_string(draws) + " draws with " + held + ", ms",
              fixed(slowest * 1000, 1), "-", "-", "<= " + fixed(MAX_DRAW_SECONDS * 1000, 0) + " ms",
              verdict(slowest <= MAX_DRAW_SECONDS && all_held));
    print_row("siege: memory growth with " + held + ", MiB (VmRSS)", fixed(growth_mib, 1), "-", "-",
              "<= " + fixed(MAX_GROWTH_MIB, 0) + " MiB", verdict(growth_mib <= MAX_GROWTH_MIB));
    const std::map<Hostile, std::chrono::milliseconds> deadline{
        {Hostile::silent, sorafuda::server::HANDSHAKE_TIMEOUT},
        {Hostile::stalled_handshake, sorafuda::server::HANDSHAKE_TIMEOUT},
        {Hostile::header_trickle, sorafuda::server::HEADER_TIMEOUT},
        {Hostile::body_trickle, sorafuda::server::REQUEST_TIMEOUT},
    };
    for (const Hostile kind : sorafuda::testing::ALL_HOSTILE_KINDS) {
        const double limit = seconds(deadline.at(kind));
        print_row(std::string("siege: latest cut, ") + sorafuda::testing::name_of(kind) + ", s",
                  fixed(latest_cut[kind], 2), "-", "-",
                  "deadline " + fixed(limit, 0) + " s (<= " + fixed(MAX_CUT_SECONDS, 0) + ")",
                  verdict(never_cut == 0 && latest_cut[kind] <= limit + 1.0 &&
                          latest_cut[kind] >= limit - 0.1));
    }
    print_row("siege: SIGTERM to exit with " + held + ", s", fixed(stop_seconds, 3), "-", "-",
              "<= " + fixed(MAX_STOP_SECONDS, 0) + " s, status 0",
              verdict(stop_seconds <= MAX_STOP_SECONDS && status == std::optional<int>(0)));
    return 0;
}
