/*
 * Drives a real window against a local fortune service, once by mouse and once by keyboard, and
 * checks what the labels show after a draw. Each pass opens its own window while the service is
 * shared, so the service is stopped only after the last pass, and its exit status is checked too.
 */
#include "src/window/status_texts.h"
#include "tests/support/client_on_local_service.h"
#include "tests/support/clock.h"
#include "tests/support/window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

namespace sorafuda {
namespace {

using testing::DRAW_TIMEOUT_MS;
using testing::LOCAL_SERVICE_GRADE;
// Checks the label's shape, not its value: "更新時間: 2024-13-99 99:99:99" would match too.
const QRegularExpression UPDATE_TIME(
    QStringLiteral("^更新時間: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
const QString FIRST_COOLDOWN_STEP = cooldown_text(10);

using EndToEndTest = testing::ClientOnLocalServiceFixture;

TEST_F(EndToEndTest, WindowDrawsFromTheLocalServiceByMouseAndByKeyboard) {
    const struct {
        const char* how;
        std::function<void(const testing::TestWindow& window)> press;
    } presses[] = {
        {"mouse",
         [](const testing::TestWindow& window) {
             QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
         }},
        {"keyboard",
         [](const testing::TestWindow& window) {
             // Sent to the native window rather than to the button, so the key takes the path of
             // real input; this needs an active window.
             QTest::keyClick(window.root()->windowHandle(), Qt::Key_Return);
         }},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.how);
        testing::TestWindow window;
        const bool opened = window.open();
        EXPECT_TRUE(opened);
        const bool active = opened && QTest::qWaitForWindowActive(window.root());
        EXPECT_TRUE(active);
        // Skips only this pass, so the other way of pressing and the service's shutdown are still
        // tested.
        if (!active) {
            continue;
        }

        p.press(window);
        EXPECT_FALSE(window.button("draw_btn")->isEnabled());
        const bool drawn = QTest::qWaitFor(
            [&] {
                // Both must hold in the same poll: a grade beside any other status text keeps the
                // wait going.
                return LOCAL_SERVICE_GRADE.match(window.label("result_kanji")->text()).hasMatch() &&
                       window.label("wait_label")->text() == FIRST_COOLDOWN_STEP;
            },
            DRAW_TIMEOUT_MS);
        EXPECT_TRUE(drawn) << "result " << window.label("result_kanji")->text().toStdString()
                           << ", status " << window.label("wait_label")->text().toStdString();
        if (!drawn) {
            continue;
        }
        EXPECT_FALSE(window.label("result_comment")->text().isEmpty());
        EXPECT_TRUE(UPDATE_TIME.match(window.label("result_time")->text()).hasMatch())
            << window.label("result_time")->text().toStdString();
        // The result is in, yet the button stays disabled while the cooldown text shows.
        EXPECT_FALSE(window.button("draw_btn")->isEnabled());
    }

    local_service->process().send_signal(SIGTERM);
    EXPECT_EQ(local_service->process().wait(std::chrono::seconds(5)), 0)
        << "the service did not stop on SIGTERM";
}

}  // namespace
}  // namespace sorafuda
