#include "src/window/sorafuda_app.h"
#include "tests/support/clock.h"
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

#include <memory>
#include <string>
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

// The first frame waits for none of the client's libraries; once it is up they
// are loaded with no press and no request. Closing the window while that may
// still be going on waits for it, and the next window's first press draws.
TEST(ClientPreparation, StartsAfterTheFirstFrameWithoutAPressAndSurvivesAClose) {
    TestHttpsServer server;
    server.handle(scripted_good_service());
    point_client_at(server);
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

// A press that comes before any frame, when no preparation has begun, draws at
// once: it waits for no preparation, which might never come, and it loads the
// client itself. The window is never shown, so no frame ever comes.
TEST(ClientPreparation, APressBeforeAnyFrameDrawsAtOnce) {
    TestHttpsServer server;
    server.handle(scripted_good_service());
    point_client_at(server);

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
