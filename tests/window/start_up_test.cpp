#include "tests/support/clock.h"
#include "tests/support/proc_stat.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

// The program as started from outside; a program of its own, with no scripted
// server, for the reason CMakeLists.txt gives.
namespace sorafuda::testing {
namespace {

// Starts the program with `variable` set to `value` on top of this
// environment.
void start_with(QProcess& program, const char* variable, const char* value) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    program.setProcessEnvironment(environment);
    program.start(SORAFUDA_PROGRAM, {});
}

TEST(StartUp, RefusesBadSettingsBeforeAnyWindow) {
    const struct {
        const char* variable;
        const char* value;
    } cases[] = {
        {"SORAFUDA_API_BASE", "http://localhost:8443"},
        {"SORAFUDA_API_BASE", "https://localhost:8443/api"},
        {"SORAFUDA_CA_BUNDLE", "/nonexistent/ca.pem"},
    };
    for (const auto& c : cases) {
        QProcess program;
        start_with(program, c.variable, c.value);
        const bool finished = program.waitForFinished(10000);
        EXPECT_TRUE(finished) << c.value;
        if (!finished) {
            program.kill();
            program.waitForFinished(10000);
            continue;
        }
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 2) << c.value;
        const QString error = QString::fromUtf8(program.readAllStandardError());
        EXPECT_TRUE(error.contains(c.variable)) << error.toStdString();
        EXPECT_EQ(program.readAllStandardOutput(), "");
    }
}

// The program links none of the client's libraries: they are not among those the
// dynamic loader maps before main, and the window's first frame waits for none of
// them (first_frame_test.cpp). Once shown, the program loads them with no press.
TEST(StartUp, LinksNoNetworkLibraryAndLoadsTheClientOnceShown) {
    const char* const client_libraries[] = {SORAFUDA_CLIENT_LIBRARY_FILE, "libcurl", "libssl"};
    QProcess listing;
    start_with(listing, "LD_TRACE_LOADED_OBJECTS", "1");
    ASSERT_TRUE(listing.waitForFinished(10000));
    ASSERT_EQ(listing.exitCode(), 0);
    const std::string at_start = listing.readAllStandardOutput().toStdString();
    EXPECT_NE(at_start.find(SORAFUDA_CORE_LIBRARY_FILE), std::string::npos) << at_start;
    for (const char* library : client_libraries) {
        EXPECT_EQ(at_start.find(library), std::string::npos) << library << " in\n" << at_start;
    }
    EXPECT_EQ(at_start.find("libproxy"), std::string::npos) << at_start;

    QProcess program;
    start_with(program, "QT_QPA_PLATFORM", "offscreen");
    ASSERT_TRUE(program.waitForStarted(10000));
    const std::string pid = std::to_string(program.processId());
    for (const char* library : client_libraries) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return maps_file(pid, library); }, DRAW_TIMEOUT_MS))
            << library;
    }
    // libproxy and the modules it loads run in a process of their own.
    EXPECT_FALSE(maps_file(pid, "libproxy"));
    program.kill();
    program.waitForFinished(10000);
}

}  // namespace
}  // namespace sorafuda::testing
