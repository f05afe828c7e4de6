#include "src/window/status_texts.h"
#include "tests/support/child_process.h"
#include "tests/support/line_checks.h"
#include "tests/support/scripted_fortune_service.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// What a screen reader hears of a draw, heard over a real AT-SPI bus by a
// listener that registers for what Orca presents unasked and presses the draw
// button through its AT-SPI action.
namespace sorafuda::testing {
namespace {

// Qt 6.8 and later send an announcement; before, the window shows a
// notification that the reader presents by its name.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
const std::string HEARD = "announcement: ";
#else
const std::string HEARD = "notification: ";
#endif

// The listener ends with this line when the button is enabled again: after a
// shown fortune that is the end of the whole cooldown, so every tick of it has
// had its chance to be heard.
const std::string DRAW_OVER = "draw over";

// Qt's offscreen platform has no AT-SPI bridge: the window runs on X.
std::vector<std::string> environment_for(const TestHttpsServer& server) {
    std::vector<std::string> environment{"SORAFUDA_API_BASE=" + server.base_url(),
                                         "SORAFUDA_CA_BUNDLE=" + server.ca_file().string(),
                                         "QT_QPA_PLATFORM=xcb",
                                         "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                         "DBUS_SESSION_BUS_ADDRESS",
                                         "AT_SPI_BUS_ADDRESS",
                                         "DISPLAY",
                                         "WAYLAND_DISPLAY",
                                         "https_proxy",
                                         "HTTPS_PROXY",
                                         "all_proxy",
                                         "ALL_PROXY"};
    // libxkbcommon-x11, which Qt's X plugin uses, hands strndup a buffer
    // without a terminating NUL, and AddressSanitizer's strict string checks
    // would end the program before its window opens.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        environment.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
    }
    return environment;
}

std::vector<std::string> heard_during_a_draw(const TestHttpsServer& server) {
    ChildProcess listener({SORAFUDA_XVFB_RUN, "-a", SORAFUDA_DBUS_RUN_SESSION, "--",
                           "/usr/bin/python3", SORAFUDA_SCREEN_READER, SORAFUDA_PROGRAM},
                          environment_for(server), false);
    const std::string out = listener.read_stdout(std::chrono::seconds(150));
    EXPECT_EQ(listener.wait(std::chrono::seconds(30)), 0) << out;
    // The bus's own daemons share the listener's standard output.
    std::vector<std::string> heard;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("announcement: ", 0) == 0 || line.rfind("notification: ", 0) == 0 ||
            line == DRAW_OVER) {
            heard.push_back(line);
        }
    }
    return heard;
}

TEST(ScreenReader, HearsEachOutcomeOnceAndNoTickOfTheCooldown) {
    const struct {
        const char* name;
        Handler service;
        std::vector<std::string> heard;
    } cases[] = {
        {"fortune shown", scripted_good_service(), {HEARD + "大吉 願い事叶う", DRAW_OVER}},
        {"fortune without a comment",
         scripted_service_giving(R"({"result": "末吉", "timestamp_unix": 1000})"),
         {HEARD + "末吉", DRAW_OVER}},
        {"draw failed",
         scripted_good_service_but(GENERATE, reply_with(500, GOOD_OTP)),
         {HEARD + FAILED_TEXT.toStdString(), DRAW_OVER}},
    };
    for (const auto& c : cases) {
        TestHttpsServer server;
        server.handle(c.service);
        EXPECT_EQ(heard_during_a_draw(server), c.heard) << c.name;
    }
}

}  // namespace
}  // namespace sorafuda::testing
