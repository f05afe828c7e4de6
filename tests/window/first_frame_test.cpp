#include "src/window/sorafuda_app.h"
#include "src/window/status_texts.h"
#include "tests/support/clock.h"
#include "tests/support/painted_texts.h"
#include "tests/support/point_client.h"
#include "tests/support/proc_stat.h"
#include "tests/support/scripted_fortune_service.h"
#include "tests/support/window_fixture.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>
#include <link.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A program of its own: the client is loaded once in a process, and these tests
// mean a process that has not loaded it yet, as ctest gives each of them.
namespace sorafuda::testing {
namespace {

// OpenSSL is no sign: the test's own HTTPS server brings it. libproxy is none
// either: it runs in a process of its own.
const std::vector<std::string> CLIENT_LIBRARIES{SORAFUDA_CLIENT_LIBRARY_FILE, "libcurl"};

std::vector<std::string> mapped_client_libraries() {
    std::vector<std::string> mapped;
    for (const std::string& library : CLIENT_LIBRARIES) {
        if (maps_file("self", library)) {
            mapped.push_back(library);
        }
    }
    return mapped;
}

// Which of the client's libraries are mapped when `root` is first painted.
class FirstPaintWatch : public QObject {
  public:
    explicit FirstPaintWatch(QWidget* root) : root_(root) { root->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == root_ && event->type() == QEvent::Paint && !painted) {
            painted = true;
            mapped_at_first_paint = mapped_client_libraries();
        }
        return false;
    }

    bool painted = false;
    std::vector<std::string> mapped_at_first_paint;

  private:
    QWidget* root_;
};

// Stops any dlopen of a new object in the middle, until released. glibc's
// dl_iterate_phdr keeps the loader's lock on its list of objects while its
// callback runs, and a thread of the hold's own stays in the callback; dlopen
// takes that lock to add an object it has just mapped to the list, and waits
// for it holding its other locks, among them the one on thread-local storage
// that creating a thread takes. The hold lets go by itself after
// DRAW_TIMEOUT_MS, so that a test stuck behind the loader fails, not hangs.
class LoaderHold {
  public:
    LoaderHold()
        : thread_([this] {
              dl_iterate_phdr(
                  [](dl_phdr_info*, size_t, void* hold) {
                      static_cast<LoaderHold*>(hold)->stay();
                      return 1;
                  },
                  this);
          }) {}
    ~LoaderHold() {
        release();
        thread_.join();
    }
    LoaderHold(const LoaderHold&) = delete;
    LoaderHold& operator=(const LoaderHold&) = delete;

    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(DRAW_TIMEOUT_MS),
                                 [this] { return held_; });
    }

    void release() {
        const std::scoped_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    // Whether the hold let go by itself: the test's thread was stuck behind
    // the loader and could not release it.
    bool gave_up() const {
        const std::scoped_lock lock(mutex_);
        return gave_up_;
    }

  private:
    void stay() {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        gave_up_ = !changed_.wait_for(lock, std::chrono::milliseconds(DRAW_TIMEOUT_MS),
                                      [this] { return released_; });
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    bool gave_up_ = false;
    std::thread thread_;
};

// Each case's client points at a scripted service that draws 大吉.
class ClientPreparation : public ::testing::Test {
  protected:
    ClientPreparation() {
        server.handle(scripted_good_service());
        point_client_at(server);
    }

    TestHttpsServer server;
};

// The first frame waits for none of the client's libraries; once it is up they
// are loaded with no press and no request. Closing the window while that may
// still be going on waits for it, and the next window's first press draws.
TEST_F(ClientPreparation, StartsAfterTheFirstFrameWithoutAPressAndSurvivesAClose) {
    ASSERT_EQ(mapped_client_libraries(), std::vector<std::string>{}) << "loaded before any window";

    auto root = std::make_unique<QWidget>();
    FirstPaintWatch watch(root.get());
    auto app = std::make_unique<SorafudaApp>(root.get());
    root->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.painted; }, DRAW_TIMEOUT_MS));
    EXPECT_TRUE(watch.mapped_at_first_paint.empty())
        << ::testing::PrintToString(watch.mapped_at_first_paint);

    // The client library is mapped before those it brings, and its set-up runs
    // after them all: closing at its first sign most often lands in the middle.
    ASSERT_TRUE(QTest::qWaitFor([] { return maps_file("self", SORAFUDA_CLIENT_LIBRARY_FILE); },
                                DRAW_TIMEOUT_MS));
    app.reset();
    root.reset();
    EXPECT_EQ(mapped_client_libraries(), CLIENT_LIBRARIES);
    EXPECT_FALSE(maps_file("self", "libproxy"));
    EXPECT_TRUE(server.requests().empty());

    TestWindow window;
    ASSERT_TRUE(window.open());
    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.label("result_kanji")->text() == "大吉"; },
                                DRAW_TIMEOUT_MS));
    EXPECT_EQ(window.label("result_comment")->text(), "願い事叶う");
    EXPECT_EQ(server.requests().size(), 3u);
}

// A press while the client library is being loaded is answered at once, and
// draws once, when the loading is done: a thread created meanwhile would wait
// for the loader, and the window with it.
TEST_F(ClientPreparation, APressDuringThePreparationIsAnsweredAtOnceAndDrawsOnceAfterIt) {
    TestWindow window;
    // Declared after the window, so that it lets go before the window waits
    // for the preparation.
    LoaderHold hold;
    // Before the window is up, so that its preparation cannot get ahead of it.
    ASSERT_TRUE(hold.wait_until_held());
    ASSERT_TRUE(window.open());
    ASSERT_TRUE(QTest::qWaitFor([] { return maps_file("self", SORAFUDA_CLIENT_LIBRARY_FILE); },
                                DRAW_TIMEOUT_MS));
    // Held before the libraries the client library needs are mapped.
    ASSERT_FALSE(maps_file("self", "libcurl"));

    const PaintedTexts status(window.label("wait_label"));
    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    EXPECT_EQ(window.label("wait_label")->text(), FETCHING_TEXT);
    EXPECT_FALSE(window.button("draw_btn")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.painted(FETCHING_TEXT); }, DRAW_TIMEOUT_MS));
    EXPECT_FALSE(hold.gave_up()) << "the window waited for the loader";
    EXPECT_TRUE(server.requests().empty());

    hold.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.label("result_kanji")->text() == "大吉"; },
                                DRAW_TIMEOUT_MS));
    EXPECT_EQ(server.requests().size(), 3u);
}

// A press that comes before any frame, when no preparation has begun, draws at
// once: it waits for no preparation, which might never come, and it loads the
// client itself. The window is never shown, so no frame ever comes.
TEST_F(ClientPreparation, APressBeforeAnyFrameDrawsAtOnce) {
    QWidget root;
    SorafudaApp app(&root);
    auto* button = root.findChild<QPushButton*>("draw_btn");
    ASSERT_NE(button, nullptr);
    QTest::keyClick(button, Qt::Key_Space);
    auto* kanji = root.findChild<QLabel*>("result_kanji");
    ASSERT_TRUE(QTest::qWaitFor([&] { return kanji->text() == "大吉"; }, DRAW_TIMEOUT_MS));
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_FALSE(root.isVisible());
}

}  // namespace
}  // namespace sorafuda::testing
