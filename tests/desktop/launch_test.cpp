// sorafuda-launch, what the menu entry runs: the window on the fortune service
// the session names, or on a private local one (sorafuda-try-local) when it
// names none. It must become the program it picks, so that nothing of it is
// left once the window has closed. Stand-ins beside a copy of it say which
// program ran, in which process and with which settings.

#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sorafuda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr auto TIMEOUT = 30s;
// What each stand-in exits with, so that the launcher's status is seen to be its.
constexpr int STAND_IN_STATUS = 7;

class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cases say for themselves what the session sets.
        ::unsetenv("SORAFUDA_API_BASE");
        ::unsetenv("SORAFUDA_CA_BUNDLE");
        fs::copy_file(SORAFUDA_LAUNCH, launcher());
    }

    fs::path launcher() const { return dir_ / "sorafuda-launch"; }

    // A program that prints its name, its process id, the two settings and its
    // number of arguments on one line.
    void stand_in(const char* name) const {
        std::ofstream(dir_ / name)
            << "#!/bin/sh\n"
            << "echo \"" << name
            << " $$ ${SORAFUDA_API_BASE-unset} ${SORAFUDA_CA_BUNDLE-unset} $#\"\n"
            << "exit " << STAND_IN_STATUS << "\n";
        fs::permissions(dir_ / name, fs::perms::owner_all);
    }

    const server::TemporaryDirectory temporary_{"sorafuda-launch"};
    const fs::path& dir_ = temporary_.path();
};

TEST_F(LaunchTest, BecomesTheWindowOnANamedServiceElseTheWindowOnAPrivateOne) {
    struct Session {
        const char* what;
        std::vector<std::string> settings;
        const char* runs;
        const char* api_base;  // as the program it runs sees them
        const char* ca_bundle;
    };
    const Session sessions[] = {
        {"names no service", {}, "sorafuda-try-local", "unset", "unset"},
        // As for the window, an empty value counts as unset.
        {"sets it empty", {"SORAFUDA_API_BASE="}, "sorafuda-try-local", "", "unset"},
        {"names a service and its CA",
         {"SORAFUDA_API_BASE=https://fortune.example:8443", "SORAFUDA_CA_BUNDLE=/etc/fortune.pem"},
         "sorafuda",
         "https://fortune.example:8443",
         "/etc/fortune.pem"},
        {"names a service with a public certificate",
         {"SORAFUDA_API_BASE=https://fortune.example"},
         "sorafuda",
         "https://fortune.example",
         "unset"},
    };
    stand_in("sorafuda");
    stand_in("sorafuda-try-local");
    for (const Session& session : sessions) {
        SCOPED_TRACE(session.what);
        ChildProcess launch({launcher().string()}, session.settings, true);
        const auto line = launch.read_line(TIMEOUT);
        EXPECT_TRUE(line) << launch.read_stderr(1s);
        if (!line) {
            continue;
        }
        std::ostringstream expected;
        // The same process: the launcher has become the program, and no
        // process of its own waits beside it.
        expected << session.runs << ' ' << launch.pid() << ' ' << session.api_base << ' '
                 << session.ca_bundle << " 0";
        EXPECT_EQ(*line, expected.str());
        EXPECT_EQ(launch.wait(TIMEOUT), STAND_IN_STATUS);
    }
}

TEST_F(LaunchTest, RefusesArgumentsAndSaysWhichProgramItCannotRun) {
    stand_in("sorafuda");
    {
        ChildProcess launch({launcher().string(), "--help"}, {}, true);
        EXPECT_EQ(launch.wait(TIMEOUT), 2);
        EXPECT_NE(launch.read_stderr(1s).find("usage: sorafuda-launch"), std::string::npos);
        EXPECT_EQ(launch.read_stdout(1s), "") << "it ran a program all the same";
    }
    {
        // No sorafuda-try-local beside it.
        ChildProcess launch({launcher().string()}, {}, true);
        EXPECT_EQ(launch.wait(TIMEOUT), 1);
        const std::string complaint = launch.read_stderr(1s);
        EXPECT_NE(
            complaint.find("sorafuda-launch: cannot run " + (dir_ / "sorafuda-try-local").string()),
            std::string::npos)
            << complaint;
    }
}

}  // namespace
}  // namespace sorafuda
