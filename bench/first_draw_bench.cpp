// The first draw of a fresh start beside the draw after its cooldown, in the
// program's own window under a real X server, against a local fortune service:
// the time from the press to the fortune being in the window, which is all the
// client's doing, and to its first paint, which adds Qt's first rendering of
// its text.
//
// SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... first_draw_bench STARTS [LABEL]
//
// LABEL, when given, is added to the row's figure: what is particular to the
// settings it ran with.
//
// Each start is a process of its own, so that its first draw meets what a
// user's first press meets: a client the window loaded after its first frame,
// and nothing else warmed. Both presses come a second after the button is
// ready, as a person's would.

#include "bench/bench_report.h"
#include "bench/wait_ms.h"
#include "src/core/startup_values.h"
#include "src/window/sorafuda_app.h"
#include "tests/support/widget_by_name.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// How long after the button is ready the press comes: the first frame's
// reader, or the end of the cooldown.
constexpr int READ_MS = 1000;
// A draw on loopback that takes longer has failed.
constexpr int DRAW_DEADLINE_MS = 10000;
// Longer than the cooldown, which must end before the second press.
constexpr int COOLDOWN_DEADLINE_MS = 20000;
constexpr double GOAL_EXTRA_MS = 5.0;

struct DrawTimes {
    double given_ms = 0;
    double painted_ms = 0;
};

// Sees every event of the application: the first one after the task that puts
// the fortune in `label` notes when it came, and the label's first paint with
// it ends `loop`.
class ShownWatch : public QObject {
  public:
    ShownWatch(QLabel* label, QEventLoop* loop, const QElapsedTimer& clock)
        : label_(label), loop_(loop), clock_(clock) {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (label_->text().isEmpty()) {
            return false;
        }
        if (given_ns < 0) {
            given_ns = clock_.nsecsElapsed();
        }
        if (watched == label_ && event->type() == QEvent::Paint && painted_ns < 0) {
            painted_ns = clock_.nsecsElapsed();
            loop_->quit();
        }
        return false;
    }

    qint64 given_ns = -1;
    qint64 painted_ns = -1;

  private:
    QLabel* label_;
    QEventLoop* loop_;
    const QElapsedTimer& clock_;
};

// What the bench presses and what it watches, found by name as a user's script
// would find them.
struct Controls {
    QPushButton* button;
    QLabel* fortune;
};

// Presses the button and gives the times until the fortune is in the window and
// until it is painted; nullopt when none is shown in time.
std::optional<DrawTimes> timed_draw(const Controls& controls) {
    controls.fortune->clear();
    QEventLoop loop;
    QElapsedTimer clock;
    ShownWatch watch(controls.fortune, &loop, clock);
    bool late = false;
    QTimer::singleShot(DRAW_DEADLINE_MS, &loop, [&] {
        late = true;
        loop.quit();
    });
    QTimer::singleShot(0, &loop, [&] {
        clock.start();
        controls.button->click();
    });
    loop.exec();
    if (late) {
        return std::nullopt;
    }
    return DrawTimes{static_cast<double>(watch.given_ns) / 1e6,
                     static_cast<double>(watch.painted_ns) / 1e6};
}

bool wait_for_button(const QPushButton& button) {
    QElapsedTimer waited;
    waited.start();
    while (!button.isEnabled()) {
        if (waited.elapsed() > COOLDOWN_DEADLINE_MS) {
            return false;
        }
        sorafuda::bench::wait_ms(10);
    }
    return true;
}

int child(int argc, char** argv) {
    if (!sorafuda::fix_startup_values_from_environment("first_draw_bench")) {
        return 2;
    }
    QApplication qt(argc, argv);
    QWidget root;
    sorafuda::SorafudaApp app(&root);
    root.show();
    const Controls controls{sorafuda::testing::widget_by_name<QPushButton>(root, "draw_btn"),
                            sorafuda::testing::widget_by_name<QLabel>(root, "result_kanji")};
    sorafuda::bench::wait_ms(READ_MS);
    const auto first = timed_draw(controls);
    if (!first || !wait_for_button(*controls.button)) {
        std::fprintf(stderr, "first_draw_bench: the first draw showed no fortune\n");
        return 1;
    }
    sorafuda::bench::wait_ms(READ_MS);
    const auto next = timed_draw(controls);
    if (!next) {
        std::fprintf(stderr, "first_draw_bench: the draw after the cooldown showed no fortune\n");
        return 1;
    }
    std::printf("%.3f %.3f %.3f %.3f\n", first->given_ms, next->given_ms, first->painted_ms,
                next->painted_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--child") {
        return child(argc, argv);
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr,
                     "usage: SORAFUDA_API_BASE=... SORAFUDA_CA_BUNDLE=... %s STARTS [LABEL]\n",
                     argv[0]);
        return 2;
    }
    const std::string label = argc == 3 ? std::string(", ") + argv[2] : std::string();
    const int starts = std::atoi(argv[1]);
    const std::string command = std::string("'") + argv[0] + "' --child";
    std::vector<double> first_given;
    std::vector<double> next_given;
    std::vector<double> first_painted;
    std::vector<double> next_painted;
    for (int start = 0; start < starts; ++start) {
        FILE* output = popen(command.c_str(), "r");
        if (output == nullptr) {
            std::perror("first_draw_bench");
            return 1;
        }
        double times[4] = {};
        const bool read =
            std::fscanf(output, "%lf %lf %lf %lf", &times[0], &times[1], &times[2], &times[3]) == 4;
        if (pclose(output) != 0 || !read) {
            std::fprintf(stderr, "first_draw_bench: start %d failed\n", start + 1);
            return 1;
        }
        std::fprintf(stderr,
                     "  start %d: in the window after %6.2f ms, after the cooldown %6.2f ms; "
                     "painted after %6.2f ms and %6.2f ms\n",
                     start + 1, times[0], times[1], times[2], times[3]);
        first_given.push_back(times[0]);
        next_given.push_back(times[1]);
        first_painted.push_back(times[2]);
        next_painted.push_back(times[3]);
    }
    using sorafuda::bench::fixed;
    const std::string starts_text = std::to_string(first_given.size());
    const auto row = [&](const std::string& what, const std::vector<double>& first,
                         const std::vector<double>& next, bool judged) {
        const double extra = sorafuda::bench::paired_difference(first, next);
        // Built a piece at a time: GCC 12 at -O3 warns falsely of an overlapping
        // copy in one expression that adds a literal to a string.
        std::string difference = extra >= 0 ? "+" : "";
        difference += fixed(extra, 1);
        difference += " ms";
        sorafuda::bench::print_row(
            "draw, press to " + what +
                ", first of a fresh start vs after its cooldown, ms (median of " + starts_text +
                " starts" + label + ")",
            fixed(sorafuda::bench::median(first), 1), fixed(sorafuda::bench::median(next), 1),
            difference, judged ? "<= +5 ms" : "shown",
            judged ? sorafuda::bench::verdict(extra <= GOAL_EXTRA_MS) : "shown");
    };
    row("fortune in the window", first_given, next_given, true);
    row("fortune painted", first_painted, next_painted, false);
    return 0;
}
