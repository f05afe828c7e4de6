// Resident memory growth over many draws: each draw runs fetch_omikuji on a
// thread of its own, as the window does, then render and a repaint on the UI
// thread; the cooldown between draws is skipped.
//
// SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... draw_memory_bench QUIET_DRAWS DRAWS
//
// The first time a grade or comment is shown, Qt renders its glyphs into its
// caches and the kernel maps in the pages of the font file that hold them; that
// is paid once for each text the service has, not for each draw. The warm-up
// therefore goes on until QUIET_DRAWS draws in a row have shown no text not
// seen before, and what it cost is printed as a row of its own; the growth that
// counts is that of the DRAWS that follow.

#include "bench/bench_report.h"
#include "src/core/client_loader.h"
#include "src/core/startup_values.h"
#include "src/window/sorafuda_app.h"
#include "tests/support/proc_stat.h"
#include "tests/support/widget_by_name.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr double GOAL_MIB = 1.0;
// Progress is printed this often, to show whether growth is steady or a step.
constexpr int REPORT_EVERY = 100;
// The warm-up ends once this many draws in a row have shown nothing new, and
// in any case after the longest.
constexpr int LONGEST_WARM_UP = 3000;

using Texts = std::set<std::string>;

// The labels a fortune is shown in, found by name as a user's script would.
struct Shown {
    const QLabel* grade;
    const QLabel* comment;
};

// Draws once and tells whether the fortune showed a grade or a comment that no
// draw before it had shown.
bool draw(sorafuda::SorafudaApp& app, const Shown& labels, Texts& shown) {
    std::optional<sorafuda::Json> reply;
    std::thread worker([&reply] { reply = sorafuda::lazy_fetch_omikuji(); });
    worker.join();
    if (!reply || !sorafuda::json_truthy(*reply)) {
        throw std::runtime_error("fetch_omikuji gave no fortune");
    }
    app.render(*reply);
    QApplication::processEvents();
    bool first_sight = false;
    for (const QLabel* label : {labels.grade, labels.comment}) {
        first_sight |= shown.insert(label->text().toStdString()).second;
    }
    return first_sight;
}

struct Resident {
    long total_kib = 0;
    long own_kib = 0;
    long files_kib = 0;

    Resident operator-(const Resident& before) const {
        return {total_kib - before.total_kib, own_kib - before.own_kib,
                files_kib - before.files_kib};
    }
};

Resident resident_now() {
    const auto total = sorafuda::testing::status_kib(getpid(), "VmRSS");
    const auto own = sorafuda::testing::status_kib(getpid(), "RssAnon");
    const auto files = sorafuda::testing::status_kib(getpid(), "RssFile");
    if (!total || !own || !files) {
        throw std::runtime_error("cannot read VmRSS, RssAnon and RssFile");
    }
    return {*total, *own, *files};
}

std::string mib(long kib) {
    return sorafuda::bench::fixed(static_cast<double>(kib) / 1024.0, 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... %s QUIET_DRAWS DRAWS\n",
                     argv[0]);
        return 2;
    }
    const int quiet_draws = std::atoi(argv[1]);
    const int draws = std::atoi(argv[2]);
    if (!sorafuda::fix_startup_values_from_environment("draw_memory_bench")) {
        return 2;
    }
    int qt_argc = 1;
    QApplication qt(qt_argc, argv);
    QWidget root;
    sorafuda::SorafudaApp app(&root);
    root.show();
    QApplication::processEvents();

    try {
        using sorafuda::bench::print_row;
        const Shown labels{sorafuda::testing::widget_by_name<QLabel>(root, "result_kanji"),
                           sorafuda::testing::widget_by_name<QLabel>(root, "result_comment")};
        Texts shown;
        // The first draw also loads the client library and what it needs.
        draw(app, labels, shown);
        const Resident at_start = resident_now();
        int warm_up = 1;
        for (int quiet = 0; quiet < quiet_draws && warm_up < LONGEST_WARM_UP; ++warm_up) {
            quiet = draw(app, labels, shown) ? 0 : quiet + 1;
        }
        const Resident before = resident_now();
        std::fprintf(stderr, "  after %d warm-up draws, %zu texts: %ld KiB\n", warm_up,
                     shown.size(), before.total_kib);
        for (int index = 1; index <= draws; ++index) {
            if (draw(app, labels, shown)) {
                std::fprintf(stderr, "  draw %d showed a text not shown before\n", index);
            }
            if (index % REPORT_EVERY == 0) {
                std::fprintf(stderr, "  after %d more draws: %ld KiB\n", index,
                             resident_now().total_kib);
            }
        }
        const Resident growth = resident_now() - before;
        const Resident first_sight = before - at_start;
        print_row(
            "memory growth over " + std::to_string(draws) + " draws, MiB (VmRSS)",
            mib(growth.total_kib), "-", "-", "<= 1 MiB",
            sorafuda::bench::verdict(static_cast<double>(growth.total_kib) / 1024.0 <= GOAL_MIB));
        print_row("  of which the process's own pages (RssAnon), MiB", mib(growth.own_kib), "-",
                  "-", "shown", "shown");
        print_row("warm-up until " + std::to_string(quiet_draws) +
                      " draws in a row showed nothing new: " + std::to_string(warm_up) +
                      " draws, " + std::to_string(shown.size()) + " texts, MiB (VmRSS)",
                  mib(first_sight.total_kib), "-", "-", "shown", "shown");
        print_row("  of which pages of mapped files, fonts above all (RssFile), MiB",
                  mib(first_sight.files_kib), "-", "-", "shown", "shown");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "draw_memory_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
