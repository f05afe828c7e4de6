// The local fortune service held for a while: steady draws from several clients, each on fresh
// TLS connections, while idle, half-handshaken and half-sent connections come and go, some
// closed by their client and some held past the service's deadlines. Its resident memory and
// open descriptors are sampled as it goes.
//
//   sorafuda_soak SERVER SECONDS [CLIENTS]
//
// Goals: no failed draw, resident memory no more than MAX_GROWTH_MIB above what it was after
// the warm-up, and the descriptors back where they started once the churn stops.

#include "bench/bench_report.h"
#include "tests/server/support/honest_draw.h"
#include "tests/server/support/hostile_clients.h"
#include "tests/support/local_service_child.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace sorafuda::bench;
using namespace sorafuda::testing;

constexpr double MAX_GROWTH_MIB = 4;
// Of each hostile kind, in each wave of the churn.
constexpr int EACH = 5;
// Waves alternate: closed by their clients well within every deadline, or held past the
// handshake and header deadlines (10 s), so the service cuts those itself.
constexpr std::chrono::seconds SHORT_WAVE{2};
constexpr std::chrono::seconds LONG_WAVE{12};
// Between one client's draws: steady, not a flood on a shared machine.
constexpr auto DRAW_PAUSE = 100ms;
// How long the service may take to close what the churn left once it stops.
constexpr auto SETTLE = 30s;

double mib(long long bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

int open_descriptors(int pid) {
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

// Waits up to `duration`, or less once `stop` is set.
class Stopper {
  public:
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    bool stopped() {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }
    // False once stopped.
    bool wait(Clock::duration duration) {
        std::unique_lock lock(mutex_);
        return !changed_.wait_for(lock, duration, [this] { return stopped_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s SERVER SECONDS [CLIENTS]\n", argv[0]);
        return 2;
    }
    const std::string server = argv[1];
    const auto length = std::chrono::seconds(std::atoi(argv[2]));
    const int clients = argc == 4 ? std::atoi(argv[3]) : 4;
    // Long enough for the allocator and TLS to reach their working sizes.
    const auto warm_up = std::min<Clock::duration>(60s, length / 4);
    const auto sample_every = std::max<Clock::duration>(1s, length / 30);

    LocalServiceChild service(server, {});
    const int pid = service.process().pid();
    const int descriptors_before = open_descriptors(pid);
    std::printf("soak of %lld s, %d clients drawing; %d descriptors open at start, %.1f MiB\n",
                static_cast<long long>(length.count()), clients, descriptors_before,
                mib(service.resident_bytes()));
    std::fflush(stdout);

    Stopper stopper;
    std::atomic<long> draws{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> drawing;
    for (int c = 0; c < clients; ++c) {
        drawing.emplace_back([&, user = "soak-" + std::to_string(c)] {
            do {
                bool ok = false;
                try {
                    ok = sorafuda::testing::honest_draw(service.port(), service.ca(), user);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "draw failed: %s\n", e.what());
                }
                ++(ok ? draws : failed);
            } while (stopper.wait(DRAW_PAUSE));
        });
    }
    std::atomic<long> waves{0};
    std::thread churn([&] {
        for (bool long_wave = false; !stopper.stopped(); long_wave = !long_wave) {
            HostileClients wave(service.port(), 200ms);
            for (const Hostile kind : sorafuda::testing::ALL_HOSTILE_KINDS) {
                wave.open(kind, EACH);
            }
            wave.start();
            ++waves;
            stopper.wait(long_wave ? LONG_WAVE : SHORT_WAVE);
        }
    });

    const auto started = Clock::now();
    long long rss_after_warm_up = -1;
    long long highest_after_warm_up = 0;
    for (auto next = started + sample_every;; next += sample_every) {
        std::this_thread::sleep_until(std::min(next, started + length));
        const auto at = Clock::now() - started;
        const long long rss = service.resident_bytes();
        if (at >= warm_up) {
            if (rss_after_warm_up < 0) {
                rss_after_warm_up = rss;
            }
            highest_after_warm_up = std::max(highest_after_warm_up, rss);
        }
        std::printf(
            "t=%5.0f s  rss %6.2f MiB  descriptors %4d  draws %7ld  failed %ld  waves %ld\n",
            std::chrono::duration<double>(at).count(), mib(rss), open_descriptors(pid),
            draws.load(), failed.load(), waves.load());
        std::fflush(stdout);
        if (at >= length) {
            break;
        }
    }
    stopper.stop();
    churn.join();
    for (auto& thread : drawing) {
        thread.join();
    }
    const auto settle_until = Clock::now() + SETTLE;
    int descriptors_after = open_descriptors(pid);
    while (descriptors_after > descriptors_before && Clock::now() < settle_until) {
        std::this_thread::sleep_for(100ms);
        descriptors_after = open_descriptors(pid);
    }
    const double growth = mib(highest_after_warm_up - rss_after_warm_up);
    std::printf("after the churn: %d descriptors; resident %.2f MiB after warm-up, %.2f at most\n",
                descriptors_after, mib(rss_after_warm_up), mib(highest_after_warm_up));

    const std::string over = " over " + std::to_string(length.count()) + " s";
    print_row("soak: failed draws of " + std::to_string(draws + failed) + over,
              std::to_string(failed.load()), "-", "-", "0", verdict(failed == 0 && draws > 0));
    print_row("soak: memory growth after warm-up, MiB (VmRSS)" + over, fixed(growth, 2), "-", "-",
              "<= " + fixed(MAX_GROWTH_MIB, 0) + " MiB", verdict(growth <= MAX_GROWTH_MIB));
    print_row("soak: descriptors after the churn vs at start", std::to_string(descriptors_after),
              std::to_string(descriptors_before), "-", "back to start",
              verdict(descriptors_after <= descriptors_before));
    return 0;
}
