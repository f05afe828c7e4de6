// Run by under_weston.sh, as a native client of a weston without a screen.

#include "tests/support/clock.h"
#include "tests/support/local_service_fixture.h"
#include "tests/support/window_fixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace sorafuda {
namespace {

using testing::DRAW_TIMEOUT_MS;
using testing::LOCAL_SERVICE_GRADE;

// Bounds a hang only: the compositor is a process of its own on a busy machine.
constexpr int WINDOW_TIMEOUT_MS = 20000;

using WaylandTest = testing::LocalServiceFixture;

// Exposure on Wayland waits for the compositor's first configure event, which
// only an event loop that runs can take.
TEST_F(WaylandTest, WindowDrawsAFortuneAsANativeWaylandClient) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    testing::TestWindow window;
    ASSERT_TRUE(window.open(WINDOW_TIMEOUT_MS));

    QTest::mouseClick(window.button("draw_btn"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return LOCAL_SERVICE_GRADE.match(window.label("result_kanji")->text()).hasMatch(); },
        DRAW_TIMEOUT_MS))
        << "result " << window.label("result_kanji")->text().toStdString() << ", status "
        << window.label("wait_label")->text().toStdString();
    EXPECT_FALSE(window.label("result_comment")->text().isEmpty());
}

// What the program itself told the compositor, from weston's log of each
// client's requests ("client 0x… rq xdg_toplevel@14.set_app_id(\"…\")").
QStringList requests_of_client_named(const QString& app_id) {
    QFile log(qEnvironmentVariable("SORAFUDA_WESTON_LOG"));
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
    const QRegularExpression named(QStringLiteral("\\] client (\\S+) rq \\S+\\.set_app_id\\(\"") +
                                   QRegularExpression::escape(app_id) + QStringLiteral("\"\\)"));
    QString client;
    for (const QString& line : lines) {
        if (const auto match = named.match(line); match.hasMatch()) {
            client = match.captured(1);
        }
    }
    QStringList requests;
    if (!client.isEmpty()) {
        const QString prefix = QStringLiteral("] client ") + client + QStringLiteral(" rq ");
        for (const QString& line : lines) {
            if (const auto at = line.indexOf(prefix); at >= 0) {
                requests << line.mid(at + prefix.size());
            }
        }
    }
    return requests;
}

// The program names its desktop file, which on Wayland is the window's app_id,
// and goes on to answer the compositor's configure event and hand it a painted
// buffer: it reached its event loop and drew its window.
TEST(WaylandProgram, NamesItsDesktopFileAndPaintsItsWindow) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("SORAFUDA_WESTON_LOG"));
    testing::ChildProcess program({SORAFUDA_PROGRAM}, {}, false);

    const auto has = [](const QStringList& requests, const QString& request) {
        return !requests.filter(request).isEmpty();
    };
    QStringList requests;
    std::optional<int> ended;
    const bool painted = QTest::qWaitFor(
        [&] {
            requests = requests_of_client_named(QStringLiteral(SORAFUDA_APP_ID));
            ended = program.wait(std::chrono::milliseconds(0));
            return (has(requests, QStringLiteral(".ack_configure(")) &&
                    has(requests, QStringLiteral(".attach("))) ||
                   ended;
        },
        WINDOW_TIMEOUT_MS);
    EXPECT_FALSE(ended) << "the program ended with status " << *ended;
    ASSERT_TRUE(painted) << "no client named " SORAFUDA_APP_ID " painted; its requests:\n"
                         << requests.join('\n').toStdString();
    EXPECT_TRUE(has(requests, QStringLiteral("xdg_toplevel")));
}

}  // namespace
}  // namespace sorafuda
