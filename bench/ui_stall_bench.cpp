// The longest the UI thread goes without turning its event loop during a draw
// whose service takes a second over each request: a 1 ms timer ticks from just
// before the button is pressed until the shown fortune has been painted, and
// the widest gap between two ticks is the stall.
//
// SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... ui_stall_bench RUNS DRAWS
//
// Each run is a process of its own, so that every run's first draw meets caches
// as cold as a user's first press does.

#include "bench/bench_report.h"
#include "bench/wait_ms.h"
#include "src/core/startup_values.h"
#include "src/window/sorafuda_app.h"
#include "src/window/status_texts.h"
#include "tests/support/widget_by_name.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fast enough that a stall of the goal's size shows as a gap sixteen times a tick.
constexpr int TICK_MS = 1;
// Time for the window to be mapped and painted before the press.
constexpr int SETTLE_MS = 500;
// How long ticks go on after the cooldown text appears, covering the repaint of
// the shown fortune.
constexpr int AFTER_RENDER_MS = 250;
// A draw against a one-second-a-request service that takes longer has failed.
constexpr int DRAW_DEADLINE_MS = 20000;
constexpr double GOAL_MS = 16.0;

struct Stall {
    double widest_ms = 0;
    double at_ms = 0;  // when the widest gap ended, from the press
};

// One draw in a fresh window; nullopt when it did not show a fortune in time.
std::optional<Stall> one_draw() {
    QWidget root;
    sorafuda::SorafudaApp app(&root);
    root.show();
    sorafuda::bench::wait_ms(SETTLE_MS);
    // Found by name, as a user's script would; the first cooldown step follows the shown
    // fortune at once.
    const auto* status = sorafuda::testing::widget_by_name<QLabel>(root, "wait_label");
    auto* button = sorafuda::testing::widget_by_name<QPushButton>(root, "draw_btn");
    const QString first_cooldown_step = sorafuda::cooldown_text(sorafuda::WAIT_LIMIT);

    QElapsedTimer clock;
    Stall stall;
    qint64 last_tick_ns = 0;
    qint64 pressed_ns = 0;
    qint64 rendered_ns = -1;
    bool failed = false;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(TICK_MS);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = static_cast<double>(now - last_tick_ns) / 1e6;
        if (gap > stall.widest_ms) {
            stall.widest_ms = gap;
            stall.at_ms = static_cast<double>(now - pressed_ns) / 1e6;
        }
        last_tick_ns = now;
        if (rendered_ns < 0 && status->text() == first_cooldown_step) {
            rendered_ns = now;
        }
        if (button->isEnabled()) {
            failed = true;
            loop.quit();
        }
        if (rendered_ns >= 0 && now - rendered_ns > qint64(AFTER_RENDER_MS) * 1000000) {
            loop.quit();
        }
        if (now - pressed_ns > qint64(DRAW_DEADLINE_MS) * 1000000) {
            failed = true;
            loop.quit();
        }
    });
    QTimer::singleShot(0, &loop, [&] {
        clock.start();
        last_tick_ns = 0;
        pressed_ns = 0;
        ticker.start();
        button->click();
    });
    loop.exec();
    ticker.stop();
    if (failed) {
        return std::nullopt;
    }
    return stall;
}

int child(int argc, char** argv, int draws) {
    if (!sorafuda::fix_startup_values_from_environment("ui_stall_bench")) {
        return 2;
    }
    QApplication qt(argc, argv);
    for (int draw = 0; draw < draws; ++draw) {
        const auto stall = one_draw();
        if (!stall) {
            std::fprintf(stderr, "ui_stall_bench: a draw showed no fortune\n");
            return 1;
        }
        std::printf("%d %.3f %.1f\n", draw, stall->widest_ms, stall->at_ms);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") {
        return child(argc, argv, std::atoi(argv[2]));
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... %s RUNS DRAWS\n",
                     argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string command =
        std::string("'") + argv[0] + "' --child " + std::to_string(std::atoi(argv[2]));
    std::vector<double> first;
    std::vector<double> later;
    for (int run = 0; run < runs; ++run) {
        FILE* output = popen(command.c_str(), "r");
        if (output == nullptr) {
            std::perror("ui_stall_bench");
            return 1;
        }
        int draw = 0;
        double widest = 0;
        double at = 0;
        while (std::fscanf(output, "%d %lf %lf", &draw, &widest, &at) == 3) {
            std::fprintf(stderr,
                         "  run %d draw %d: widest gap %6.2f ms, %7.1f ms after the press\n",
                         run + 1, draw + 1, widest, at);
            (draw == 0 ? first : later).push_back(widest);
        }
        if (pclose(output) != 0) {
            std::fprintf(stderr, "ui_stall_bench: a run failed\n");
            return 1;
        }
    }
    using sorafuda::bench::fixed;
    const double cold = sorafuda::bench::median(first);
    sorafuda::bench::print_row(
        "UI stall, first draw of a process, ms (median of " + std::to_string(first.size()) + ")",
        fixed(cold, 1), "-", "-", "<= 16 ms", sorafuda::bench::verdict(cold <= GOAL_MS));
    if (!later.empty()) {
        const double warm = sorafuda::bench::median(later);
        sorafuda::bench::print_row(
            "UI stall, later draws, ms (median of " + std::to_string(later.size()) + ")",
            fixed(warm, 1), "-", "-", "<= 16 ms", sorafuda::bench::verdict(warm <= GOAL_MS));
    }
    return 0;
}
