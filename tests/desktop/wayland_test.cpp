// Run by under_weston.sh, as a native client of a weston without a screen.

#include "tests/support/client_on_local_service.h"
#include "tests/support/clock.h"
#include "tests/support/window_fixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace sorafuda {
namespace {

using testing::DRAW_TIMEOUT_MS;
using testing::LOCAL_SERVICE_GRADE;

// Bounds a hang only: the compositor is a process of its own on a busy machine.
constexpr int WINDOW_TIMEOUT_MS = 20000;

using WaylandTest = testing::ClientOnLocalServiceFixture;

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

// One request a client sent, as libwayland prints it on the client's standard
// error under WAYLAND_DEBUG=1, in the protocol's own names:
// "[1642570.295]  -> xdg_toplevel@14.set_app_id("org.example.Sorafuda")" from
// libwayland 1.21 (Debian 12); 1.23 (Debian 13) puts the event queue's name
// before the arrow and '#' between an interface and its object's number.
struct WaylandRequest {
    QString object;  // "xdg_toplevel@14" or "xdg_toplevel#14"
    QString name;    // "set_app_id"
    QString arguments;
};

std::vector<WaylandRequest> requests_in(const QString& debug_output) {
    static const QRegularExpression request(
        QStringLiteral("-> (\\w+[@#]\\d+)\\.(\\w+)\\((.*)\\)\\s*$"));
    std::vector<WaylandRequest> requests;
    for (const QString& line : debug_output.split('\n')) {
        if (const auto match = request.match(line); match.hasMatch()) {
            requests.push_back({match.captured(1), match.captured(2), match.captured(3)});
        }
    }
    return requests;
}

// The steps by which a client names its window and shows it painted, each one
// after the one before: the toplevel takes the app_id, answers the compositor's
// configure event, and the window's surface is given a buffer and committed.
// Each step reached, as a line for a failure's message.
QStringList steps_to_a_painted_window(const std::vector<WaylandRequest>& requests,
                                      const QString& app_id) {
    static const QRegularExpression new_object(QStringLiteral("new id (\\w+[@#]\\d+)"));
    static const QRegularExpression surface_of(
        QStringLiteral("new id (\\w+[@#]\\d+), (\\w+[@#]\\d+)"));
    const QString named = QStringLiteral("\"") + app_id + QStringLiteral("\"");
    // Which xdg_surface made each toplevel, and for which wl_surface each xdg_surface was made.
    std::map<QString, QString> xdg_surface_of;
    std::map<QString, QString> wl_surface_of;
    QString toplevel;
    QString xdg_surface;
    QString wl_surface;
    QStringList steps;
    for (const WaylandRequest& r : requests) {
        if (r.name == QStringLiteral("get_xdg_surface")) {
            if (const auto match = surface_of.match(r.arguments); match.hasMatch()) {
                wl_surface_of[match.captured(1)] = match.captured(2);
            }
        } else if (r.name == QStringLiteral("get_toplevel")) {
            if (const auto match = new_object.match(r.arguments); match.hasMatch()) {
                xdg_surface_of[match.captured(1)] = r.object;
            }
        }
        const auto step = [&](const QString& what) {
            steps << what + QStringLiteral(": ") + r.object + '.' + r.name + '(' + r.arguments +
                         ')';
        };
        if (steps.size() == 0 && r.name == QStringLiteral("set_app_id") && r.arguments == named) {
            toplevel = r.object;
            xdg_surface = xdg_surface_of[toplevel];
            wl_surface = wl_surface_of[xdg_surface];
            step(QStringLiteral("named"));
        } else if (steps.size() == 1 && r.object == xdg_surface && !xdg_surface.isEmpty() &&
                   r.name == QStringLiteral("ack_configure")) {
            step(QStringLiteral("configured"));
        } else if (steps.size() == 2 && r.object == wl_surface && !wl_surface.isEmpty() &&
                   r.name == QStringLiteral("attach") &&
                   r.arguments.startsWith(QStringLiteral("wl_buffer"))) {
            step(QStringLiteral("given a buffer"));
        } else if (steps.size() == 3 && r.object == wl_surface &&
                   r.name == QStringLiteral("commit")) {
            step(QStringLiteral("committed"));
        }
    }
    return steps;
}

// The program names its desktop file, which on Wayland is the window's app_id,
// and goes on to answer the compositor's configure event and hand it a painted
// buffer: it reached its event loop and drew its window. What it sent is read
// from the program's own side of the connection.
TEST(WaylandProgram, NamesItsDesktopFileAndPaintsItsWindow) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    testing::ChildProcess program({SORAFUDA_PROGRAM}, {"WAYLAND_DEBUG=1"}, true);

    // Read as it comes, so that the program never waits on a full pipe.
    QString debug_output;
    QStringList steps;
    std::optional<int> ended;
    const bool painted = QTest::qWaitFor(
        [&] {
            debug_output +=
                QString::fromStdString(program.read_stderr(std::chrono::milliseconds(20)));
            steps = steps_to_a_painted_window(requests_in(debug_output),
                                              QStringLiteral(SORAFUDA_APP_ID));
            ended = program.wait(std::chrono::milliseconds(0));
            return steps.size() == 4 || ended;
        },
        WINDOW_TIMEOUT_MS);
    EXPECT_FALSE(ended) << "the program ended with status " << *ended;
    ASSERT_TRUE(painted && steps.size() == 4)
        << "the window named " SORAFUDA_APP_ID " was not painted; of the program's "
        << requests_in(debug_output).size() << " requests, the steps reached:\n"
        << (steps.isEmpty() ? QStringLiteral("none") : steps.join('\n')).toStdString();
}

}  // namespace
}  // namespace sorafuda
