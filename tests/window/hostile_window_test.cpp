#include "src/core/limits.h"
#include "src/window/sorafuda_app.h"
#include "src/window/status_texts.h"
#include "tests/support/clock.h"
#include "tests/support/proc_stat.h"
#include "tests/support/scripted_fortune_service.h"
#include "tests/support/window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

// The UI thread's heartbeat: a timer that notes the longest gap between its ticks.
class Heartbeat {
  public:
    static constexpr std::chrono::milliseconds INTERVAL{20};

    Heartbeat() {
        timer_.setInterval(INTERVAL);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_gap_ = std::max(longest_gap_, now - last_);
            last_ = now;
            ++ticks_;
        });
        last_ = Clock::now();
        timer_.start();
    }

    Clock::duration longest_gap() const { return longest_gap_; }
    int ticks() const { return ticks_; }

  private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_gap_{};
    int ticks_ = 0;
};

// The nice value of each thread of this process but the main one, and that of
// the main one.
struct Niceness {
    int main_thread = 0;
    std::vector<int> others;
    // The thread IDs of `others`, in the same order.
    std::vector<std::string> other_ids;
};

Niceness thread_niceness() {
    Niceness niceness;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto stat = read_proc_stat(task.path() / "stat");
        const int nice = stat ? stat->nice : 0;
        if (task.path().filename() == std::to_string(getpid())) {
            niceness.main_thread = nice;
        } else {
            niceness.others.push_back(nice);
            niceness.other_ids.push_back(task.path().filename().string());
        }
    }
    return niceness;
}

class HostileWindowTest : public WindowFixture {
  protected:
    // A fortune server that never answers, for as long as the test runs.
    void stall_the_fortune() {
        server.handle(scripted_good_service_but(
            OMIKUJI, [this](const httplib::Request&, httplib::Response& response) {
                server.stall(limits::REQUEST_LIMIT);
                response.set_content(FORTUNE, "application/json");
            }));
    }
};

TEST_F(HostileWindowTest, UiThreadKeepsRunningWhileTheServerStalls) {
    stall_the_fortune();
    const Heartbeat heartbeat;
    const auto start = Clock::now();

    const Niceness before = thread_niceness();
    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 3; }, DRAW_TIMEOUT_MS));
    // The draw's worker runs at the UI thread's priority, and so do the
    // threads it starts: the person who pressed waits for them, and a process
    // started from one (the proxy lookup) would keep a lower priority for
    // good. Only the thread that readied the client once the window was up,
    // there before the press, may be behind it.
    const Niceness niceness = thread_niceness();
    int new_threads = 0;
    for (std::size_t i = 0; i < niceness.others.size(); ++i) {
        if (std::find(before.other_ids.begin(), before.other_ids.end(), niceness.other_ids[i]) ==
            before.other_ids.end()) {
            ++new_threads;
            EXPECT_EQ(niceness.others[i], niceness.main_thread)
                << "thread " << niceness.other_ids[i];
        }
    }
    EXPECT_GE(new_threads, 1) << "no thread of the draw's was seen";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.button("draw_btn")->isEnabled(); },
                                std::chrono::milliseconds(limits::SILENCE_LIMIT + 5s).count()));
    const auto waited = Clock::now() - start;

    EXPECT_EQ(window.label("wait_label")->text(), FAILED_TEXT);
    EXPECT_GE(waited, limits::SILENCE_LIMIT - 500ms);
    // A draw on the UI thread would starve the timer for the whole wait.
    EXPECT_LT(heartbeat.longest_gap(), 1s)
        << "the UI thread stopped for " << seconds(heartbeat.longest_gap()) << " s";
    EXPECT_GE(heartbeat.ticks(), static_cast<int>(waited / Heartbeat::INTERVAL / 4));
}

TEST_F(HostileWindowTest, ClosingDuringAStalledDrawEndsWithinTheSilenceLimit) {
    stall_the_fortune();
    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 3; }, DRAW_TIMEOUT_MS));
    window.root()->close();

    const auto closing = Clock::now();
    window.drop_app();
    const auto waited = Clock::now() - closing;

    EXPECT_LT(waited, limits::SILENCE_LIMIT + 3s) << seconds(waited) << " s";
    QTest::qWait(100);  // whatever the worker posted is dropped, not run
}

TEST_F(HostileWindowTest, ServersMarkupIsShownAsPlainText) {
    const std::string fortune =
        R"({"result": "<b>大吉</b>", "message": "<img src=\"x\">&amp;<br>",)"
        R"( "timestamp": "<a href=\"https://example.invalid\">昨日</a>"})";
    server.handle(scripted_good_service_but(OMIKUJI, reply_with(200, fortune)));

    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.label("result_kanji")->text().isEmpty(); },
                                DRAW_TIMEOUT_MS));

    const struct {
        QLabel* label;
        QString text;
    } shown[] = {
        {window.label("result_kanji"), "<b>大吉</b>"},
        {window.label("result_comment"), R"(<img src="x">&amp;<br>)"},
        {window.label("result_time"), R"(更新時間: <a href="https://example.invalid">昨日</a>)"},
    };
    for (const auto& s : shown) {
        EXPECT_EQ(s.label->text(), s.text);
        EXPECT_EQ(s.label->textFormat(), Qt::PlainText) << s.text.toStdString();
        EXPECT_FALSE(s.label->openExternalLinks());
        // Shown as rich text, the tags would take no room of their own. A label
        // that wraps sizes itself to its wrap width instead.
        if (!s.label->wordWrap()) {
            EXPECT_GE(s.label->sizeHint().width(),
                      QFontMetrics(s.label->font()).horizontalAdvance(s.text))
                << s.text.toStdString();
        }
    }
}

}  // namespace
}  // namespace sorafuda::testing
