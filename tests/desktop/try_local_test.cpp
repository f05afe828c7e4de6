// sorafuda-try-local, the program behind the launcher's "Try with a local
// fortune service": it must point the window at a service of its own and leave
// no process behind, however it or the window ends.

#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/proc_stat.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sorafuda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// The launcher waits this long for the service itself; the window starts in
// well under it even under ThreadSanitizer.
constexpr auto START_TIMEOUT = 30s;
// The launcher gives each child 5 s to stop before it kills it.
constexpr auto END_TIMEOUT = 15s;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> environment_of(pid_t pid) {
    std::map<std::string, std::string> env;
    std::istringstream entries(
        testing::read_proc_file(fs::path("/proc") / std::to_string(pid) / "environ").value_or(""));
    for (std::string entry; std::getline(entries, entry, '\0');) {
        if (const auto equals = entry.find('='); equals != std::string::npos) {
            env[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
    return env;
}

template <typename Condition>
bool wait_for(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// This process adopts whatever the launcher leaves orphaned, so that every
// process it started, however deep, can be seen to end and be reaped here.
class TryLocalTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    // Reaps every descendant left; false if any outlives `timeout` (then killed).
    static bool nothing_left_after(std::chrono::milliseconds timeout) {
        const bool all_ended = wait_for(
            [] {
                pid_t reaped = 0;
                while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
                }
                return reaped < 0 && errno == ECHILD;
            },
            timeout);
        for (const auto& [name, pid] : testing::children_of(::getpid())) {
            ADD_FAILURE() << name << " (" << pid << ") was left running";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return all_ended;
    }
};

TEST_F(TryLocalTest, PointsTheWindowAtItsOwnServiceAndLeavesNothingBehind) {
    struct Ending {
        const char* how;
        bool signal_the_window;  // else the launcher
        int signal;
        int exit_status;  // the launcher's
    };
    const Ending endings[] = {
        // The window goes as if closed; the launcher reports its status.
        {"window ends", true, SIGTERM, 128 + SIGTERM},
        {"launcher asked to stop", false, SIGTERM, 128 + SIGTERM},
        {"launcher interrupted", false, SIGINT, 128 + SIGINT},
        {"launcher's terminal hung up", false, SIGHUP, 128 + SIGHUP},
        {"launcher killed outright", false, SIGKILL, 128 + SIGKILL},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.how);
        ChildProcess launcher({SORAFUDA_TRY_LOCAL}, {"QT_QPA_PLATFORM=offscreen"}, false);

        // The window counts as started once it runs with its own environment: while the
        // kernel runs execve, /proc already names the new program but shows no environment.
        pid_t launcher_pid = 0;
        std::map<std::string, pid_t> started;
        std::map<std::string, std::string> env;
        const bool both_started = wait_for(
            [&] {
                launcher_pid = testing::children_of(::getpid())["sorafuda-try-local"];
                started = launcher_pid ? testing::children_of(launcher_pid) : started;
                env = started.count("sorafuda") ? environment_of(started["sorafuda"]) : env;
                return env.count("SORAFUDA_API_BASE") && started.count("sorafuda-fortune-server");
            },
            START_TIMEOUT);
        EXPECT_TRUE(both_started) << "the launcher did not start both the service and the window";
        if (!both_started) {
            continue;
        }

        EXPECT_TRUE(std::regex_match(env["SORAFUDA_API_BASE"],
                                     std::regex(R"(https://127\.0\.0\.1:[1-9][0-9]*)")))
            << env["SORAFUDA_API_BASE"];
        const fs::path ca = env["SORAFUDA_CA_BUNDLE"];
        EXPECT_NE(read_file(ca).find("BEGIN CERTIFICATE"), std::string::npos) << ca;

        ::kill(ending.signal_the_window ? started["sorafuda"] : launcher_pid, ending.signal);
        EXPECT_EQ(launcher.wait(END_TIMEOUT), ending.exit_status);
        EXPECT_TRUE(nothing_left_after(END_TIMEOUT));
        // The service removes its throwaway CA only when it stops in good order.
        EXPECT_FALSE(fs::exists(ca)) << ca;
    }
}

// Stand-ins beside a copy of the launcher: a service that fails at once, and a
// window that records that it was started.
TEST_F(TryLocalTest, AServiceThatCannotStartOpensNoWindow) {
    const server::TemporaryDirectory temporary{"sorafuda-try-local"};
    const fs::path& dir = temporary.path();
    fs::copy_file(SORAFUDA_TRY_LOCAL, dir / "sorafuda-try-local");
    const auto script = [&](const char* name, const std::string& body) {
        std::ofstream(dir / name) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(dir / name, fs::perms::owner_all);
    };
    script("sorafuda-fortune-server", "echo 'cannot listen' >&2; exit 1");
    script("sorafuda", "touch \"$(dirname \"$0\")/window-started\"");

    ChildProcess launcher({(dir / "sorafuda-try-local").string()}, {}, true);
    EXPECT_EQ(launcher.wait(START_TIMEOUT), 1);
    const std::string complaint = launcher.read_stderr(1s);
    EXPECT_NE(complaint.find("cannot listen"), std::string::npos) << complaint;
    EXPECT_NE(complaint.find("sorafuda-try-local: the local fortune service ended"),
              std::string::npos)
        << complaint;
    EXPECT_FALSE(fs::exists(dir / "window-started"));
    EXPECT_TRUE(nothing_left_after(END_TIMEOUT));
}

}  // namespace
}  // namespace sorafuda
