// Resident memory growth over many draws: each draw runs fetch_omikuji on a
// thread of its own, as the window does, then render and a repaint on the UI
// thread; the cooldown between draws is skipped.
//
// SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... draw_memory_bench WARM_UP DRAWS

#include "bench_report.h"
#include "proc_stats.h"

#include "service/client.h"
#include "service/network.h"
#include "service/settings.h"
#include "service/user_id.h"
#include "window/sorafuda_app.h"

#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>

namespace {

constexpr double GOAL_MIB = 1.0;
// Progress is printed this often, to show whether growth is steady or a step.
constexpr int REPORT_EVERY = 100;

void draw(sorafuda::SorafudaApp& app) {
    std::optional<sorafuda::Json> reply;
    std::thread worker([&reply] { reply = sorafuda::fetch_omikuji(); });
    worker.join();
    if (!reply || !sorafuda::json_truthy(*reply)) {
        throw std::runtime_error("fetch_omikuji gave no fortune");
    }
    app.render(*reply);
    QApplication::processEvents();
}

long resident_now() {
    const auto kib = sorafuda::bench::resident_kib(getpid());
    if (!kib) {
        throw std::runtime_error("cannot read VmRSS");
    }
    return *kib;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... %s WARM_UP DRAWS\n",
                     argv[0]);
        return 2;
    }
    const int warm_up = std::atoi(argv[1]);
    const int draws = std::atoi(argv[2]);
    const auto settings = sorafuda::read_settings_from_environment();
    if (const auto* problem = std::get_if<std::string>(&settings)) {
        std::fprintf(stderr, "draw_memory_bench: %s\n", problem->c_str());
        return 2;
    }
    sorafuda::apply_settings(std::get<sorafuda::Settings>(settings));
    const sorafuda::NetworkScope network;
    sorafuda::choose_user_id();
    int qt_argc = 1;
    QApplication qt(qt_argc, argv);
    QWidget root;
    sorafuda::SorafudaApp app(&root);
    root.show();
    QApplication::processEvents();

    try {
        for (int index = 0; index < warm_up; ++index) {
            draw(app);
        }
        const long before = resident_now();
        long settled = before;
        std::fprintf(stderr, "  after %d warm-up draws: %ld KiB\n", warm_up, before);
        for (int index = 1; index <= draws; ++index) {
            draw(app);
            if (index % REPORT_EVERY == 0) {
                const long now = resident_now();
                std::fprintf(stderr, "  after %d more draws: %ld KiB\n", index, now);
                if (index == REPORT_EVERY) {
                    settled = now;
                }
            }
        }
        const long after = resident_now();
        const double growth = static_cast<double>(after - before) / 1024.0;
        sorafuda::bench::print_row("memory growth over " + std::to_string(draws) + " draws, MiB",
                                   sorafuda::bench::fixed(growth, 2), "-", "-", "<= 1 MiB",
                                   sorafuda::bench::verdict(growth <= GOAL_MIB));
        if (draws > REPORT_EVERY) {
            const double later = static_cast<double>(after - settled) / 1024.0;
            sorafuda::bench::print_row(
                "  of which over the last " + std::to_string(draws - REPORT_EVERY) + " draws, MiB",
                sorafuda::bench::fixed(later, 2), "-", "-", "shown", "shown");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "draw_memory_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
