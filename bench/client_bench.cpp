// Client time per draw: fetch_omikuji from its call to its reply, against three
// bare libcurl requests with the same options to the same service, taken in
// turns in one process.
//
// SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... client_bench ROUNDS [WHAT]
//
// WHAT, when given, names the CA file in the figure's row.

#include "bench/bare_requests.h"
#include "bench/bench_report.h"
#include "src/core/startup_values.h"
#include "src/service/client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Draws of each kind made before any is timed, so that both meet a warm service.
constexpr int WARM_UP_DRAWS = 3;
constexpr double GOAL = 1.15;

void program_draw() {
    const auto reply = sorafuda::fetch_omikuji();
    if (!reply || !sorafuda::json_truthy(*reply)) {
        throw std::runtime_error("fetch_omikuji gave no fortune");
    }
}

void floor_draw() {
    sorafuda::bench::bare_draw(sorafuda::API_BASE, sorafuda::CA_BUNDLE, sorafuda::USER_ID);
}

// Each draw runs on a thread of its own, as the window runs it, so that what
// the client keeps for a draw's thread is not carried into the next; it is
// timed inside that thread, so neither side pays for the thread's start.
double timed_ms(const std::function<void()>& draw) {
    double elapsed = 0;
    std::exception_ptr failure;
    std::thread([&] {
        try {
            const auto start = Clock::now();
            draw();
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr,
                     "usage: SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... %s ROUNDS [WHAT]\n",
                     argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    if (!sorafuda::fix_startup_values_from_environment("client_bench")) {
        return 2;
    }

    try {
        for (int draw = 0; draw < WARM_UP_DRAWS; ++draw) {
            timed_ms(program_draw);
            timed_ms(floor_draw);
        }
        std::vector<double> program;
        std::vector<double> floor;
        for (int round = 0; round < rounds; ++round) {
            // Alternating which goes first cancels any effect of going second.
            if (round % 2 == 0) {
                program.push_back(timed_ms(program_draw));
                floor.push_back(timed_ms(floor_draw));
            } else {
                floor.push_back(timed_ms(floor_draw));
                program.push_back(timed_ms(program_draw));
            }
            std::fprintf(stderr, "  round %2d  fetch_omikuji %6.2f ms   bare libcurl %6.2f ms\n",
                         round + 1, program.back(), floor.back());
        }
        const double value = sorafuda::bench::median(program);
        const double bare = sorafuda::bench::median(floor);
        const double ratio = sorafuda::bench::paired_ratio(program, floor);
        const std::string what = argc == 3 ? std::string(", ") + argv[2] : std::string();
        sorafuda::bench::print_row(
            "client time per draw on loopback, ms" + what, sorafuda::bench::fixed(value, 2),
            sorafuda::bench::fixed(bare, 2), sorafuda::bench::fixed(ratio, 3) + "x", "<= 1.15x",
            sorafuda::bench::verdict(ratio <= GOAL));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "client_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
