#include "src/core/startup_values.h"
#include "src/core/user_id.h"
#include "src/window/sorafuda_app.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace sorafuda {
namespace {

const QRegularExpression GRADE(QStringLiteral("^[大中小末半]?[吉凶]$"));
const QRegularExpression UPDATE_TIME(
    QStringLiteral("^更新時間: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
const QString FIRST_COOLDOWN_STEP = QStringLiteral("あと 10 秒待ってね");

// The fortune service this project ships, run as its own process on a free
// loopback port with a throwaway CA.
class EndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tls_dir.isValid());
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(SORAFUDA_FORTUNE_SERVER, {"--port", "0", "--tls-dir", tls_dir.path()});
        ASSERT_TRUE(service.waitForStarted(5000)) << service.errorString().toStdString();

        while (!service.canReadLine()) {
            ASSERT_TRUE(service.waitForReadyRead(10000)) << "the service never said it listens";
        }
        const QString line = QString::fromUtf8(service.readLine()).trimmed();
        const auto ready =
            QRegularExpression(QStringLiteral("^listening (https://\\S+) ca=(\\S+)$")).match(line);
        ASSERT_TRUE(ready.hasMatch()) << line.toStdString();
        fix_startup_values({ready.captured(1).toStdString(), ready.captured(2).toStdString(),
                            format_user_id(draw_random_suffix())});
    }

    void TearDown() override {
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished(5000);
        }
    }

    QTemporaryDir tls_dir;
    QProcess service;
};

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
                return GRADE.match(app.result_kanji->text()).hasMatch() &&
                       app.wait_label->text() == FIRST_COOLDOWN_STEP;
            },
            10000))
            << "result " << app.result_kanji->text().toStdString() << ", status "
            << app.wait_label->text().toStdString();
        EXPECT_FALSE(app.result_comment->text().isEmpty());
        EXPECT_TRUE(UPDATE_TIME.match(app.result_time->text()).hasMatch())
            << app.result_time->text().toStdString();
        EXPECT_FALSE(app.draw_btn->isEnabled());
    }

    service.terminate();
    ASSERT_TRUE(service.waitForFinished(5000)) << "the service ignored SIGTERM";
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
}

}  // namespace
}  // namespace sorafuda
