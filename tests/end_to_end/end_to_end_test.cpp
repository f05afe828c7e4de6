#include "src/window/sorafuda_app.h"
#include "tests/support/clock.h"
#include "tests/support/local_service_fixture.h"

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
const QRegularExpression UPDATE_TIME(
    QStringLiteral("^更新時間: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
const QString FIRST_COOLDOWN_STEP = QStringLiteral("あと 10 秒待ってね");

using EndToEndTest = testing::LocalServiceFixture;

TEST_F(EndToEndTest, WindowDrawsFromTheLocalServiceByMouseAndByKeyboard) {
    const struct {
        const char* how;
        std::function<void(QWidget& root, SorafudaApp& app)> press;
    } presses[] = {
        {"mouse",
         [](QWidget&, SorafudaApp& app) { QTest::mouseClick(app.draw_btn, Qt::LeftButton); }},
        {"keyboard",
         [](QWidget& root, SorafudaApp&) { QTest::keyClick(root.windowHandle(), Qt::Key_Return); }},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.how);
        QWidget root;
        SorafudaApp app(&root);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&root));

        p.press(root, app);
        EXPECT_FALSE(app.draw_btn->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return LOCAL_SERVICE_GRADE.match(app.result_kanji->text()).hasMatch() &&
                       app.wait_label->text() == FIRST_COOLDOWN_STEP;
            },
            DRAW_TIMEOUT_MS))
            << "result " << app.result_kanji->text().toStdString() << ", status "
            << app.wait_label->text().toStdString();
        EXPECT_FALSE(app.result_comment->text().isEmpty());
        EXPECT_TRUE(UPDATE_TIME.match(app.result_time->text()).hasMatch())
            << app.result_time->text().toStdString();
        EXPECT_FALSE(app.draw_btn->isEnabled());
    }

    service->process().send_signal(SIGTERM);
    EXPECT_EQ(service->process().wait(std::chrono::seconds(5)), 0) << "the service did not stop on SIGTERM";
}

}  // namespace
}  // namespace sorafuda
