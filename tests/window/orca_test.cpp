#include "server/throwaway_ca/temporary_directory.h"
#include "src/window/status_texts.h"
#include "tests/support/child_process.h"
#include "tests/support/line_checks.h"
#include "tests/support/scripted_fortune_service.h"

#include <QString>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

// What a user of a real Orca hears of the window: one Orca kept running, as a
// blind user keeps it, across windows that each come and go in a process of
// their own, its speech read from its own log (tests/window/orca_session.py).
namespace sorafuda::testing {
namespace {

// Each window draws a fortune, then a draw that fails, and Orca must speak
// every outcome. Were each message lost with a chance of 1 in 5, the 18 of the
// plain build's 9 windows would all be heard in 0.8^18 of runs, about 1 in 56
// (with the 4 in 10 once seen on Debian 13, 1 in 10^4). A window takes about
// 11 s, most of it the rest after the fortune.
constexpr int WINDOWS = SORAFUDA_ORCA_WINDOWS;

// Fortunes alternate between one with a comment, read out after the result,
// and one without.
const std::string WITH_COMMENT =
    R"({"result": "大吉", "message": "願い事叶う", "timestamp_unix": 1000})";
const std::string WITHOUT_COMMENT = R"({"result": "末吉", "timestamp_unix": 1000})";
const std::vector<std::string> FORTUNES_HEARD = {"大吉 願い事叶う", "末吉"};
const std::string FAILED = FAILED_TEXT.toStdString();

// What every step of the rest after a fortune ends with, whatever its number
// of seconds.
std::string cooldown_step_end() {
    const QString step = cooldown_text(WAIT_LIMIT);
    const QString seconds = QString::number(WAIT_LIMIT);
    return step.mid(step.lastIndexOf(seconds) + seconds.size()).trimmed().toStdString();
}
const std::string COOLDOWN_STEP_END = cooldown_step_end();

// Bounds a hang only: the session takes about 11 s a window.
constexpr std::chrono::seconds SESSION_TIMEOUT{480};

// Orca refuses to start beside another Orca of the same user, which may be a
// developer's own screen reader or the session of a suite run at the same
// time; in a process namespace of its own it sees neither. Without the
// privilege for one (as in a chroot), the session runs as it is. A shell is
// the namespace's first process, since the kernel gives that one only the
// signals it handles, and xvfb-run, which waits for Xvfb's SIGUSR1, must not
// be it.
std::vector<std::string> isolation() {
    const std::vector<std::vector<std::string>> ways = {
        {"--pid", "--fork", "--mount-proc", "--kill-child"},
        {"--user", "--map-root-user", "--pid", "--fork", "--mount-proc", "--kill-child"},
    };
    for (const auto& way : ways) {
        std::vector<std::string> prefix{SORAFUDA_UNSHARE};
        prefix.insert(prefix.end(), way.begin(), way.end());
        prefix.insert(prefix.end(), {"/bin/sh", "-c", "\"$@\"; exit $?", "sh"});
        std::vector<std::string> trial_command = prefix;
        trial_command.push_back("true");
        ChildProcess trial(trial_command, {}, true);
        if (trial.wait(READY_TIMEOUT) == 0) {
            return prefix;
        }
    }
    return {};
}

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
    // would end the program before its window opens. Qt 6.4's AT-SPI bridge
    // queues a copy of each key it hands the screen reader until the reader
    // answers, and never deletes some of them (88 bytes a key, libQt6Gui's
    // own allocations, found at exit); LeakSanitizer judges the window's own
    // memory in the window suites, which run without a screen reader.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        environment.push_back(std::string("ASAN_OPTIONS=") + asan +
                              ":strict_string_checks=0:detect_leaks=0");
    }
    return environment;
}

// The nth draw of the session: a fortune in each window's first, a reply of
// 500 to the first request of its second.
Handler one_fortune_then_a_failure_per_window() {
    auto draws = std::make_shared<std::atomic<int>>(0);
    return [draws](const httplib::Request& request, httplib::Response& response) {
        if (request.path == GENERATE) {
            if ((draws->fetch_add(1) % 2) == 1) {
                response.status = 500;
                return;
            }
            response.set_content(GOOD_OTP, "application/json");
        } else if (request.path == VERIFY) {
            response.set_content(PASSED, "application/json");
        } else if (request.path == OMIKUJI) {
            const int window = (draws->load() - 1) / 2;
            response.set_content(window % 2 == 0 ? WITH_COMMENT : WITHOUT_COMMENT,
                                 "application/json");
        } else {
            response.status = 404;
        }
    };
}

// What a window's phrases tell of its draws: each phrase that carries a
// fortune, the failure or a step of the rest, by that text alone (Orca 43
// says the role first: "notification 末吉.").
std::vector<std::string> outcomes_in(const std::vector<std::string>& phrases) {
    std::vector<std::string> outcomes;
    for (const std::string& phrase : phrases) {
        if (phrase.find(COOLDOWN_STEP_END) != std::string::npos) {
            outcomes.push_back(phrase);
        } else if (phrase.find(FAILED) != std::string::npos) {
            outcomes.push_back(FAILED);
        } else {
            for (const std::string& fortune : FORTUNES_HEARD) {
                if (phrase.find(fortune) != std::string::npos) {
                    outcomes.push_back(fortune);
                }
            }
        }
    }
    return outcomes;
}

// What the session told of one window: whether Orca presented it, each phrase
// Orca spoke from its start until the next window's, and how its process ended.
struct Window {
    // The role and name of the object AT-SPI reported active, as "ROLE: NAME".
    std::string top_level;
    bool presented = false;
    std::vector<std::string> phrases;
    std::string closed;
};

TEST(Orca, SpeaksEveryDrawsOutcomeOnceInWindowAfterWindowAndNoStepOfTheRest) {
    TestHttpsServer server;
    server.handle(one_fortune_then_a_failure_per_window());
    nlohmann::json plan = nlohmann::json::array();
    for (int window = 0; window < WINDOWS; ++window) {
        plan.push_back({FORTUNES_HEARD[window % 2], FAILED});
    }
    server::TemporaryDirectory home("sorafuda-orca");

    std::vector<std::string> command = isolation();
    for (const std::string& arg :
         {std::string(SORAFUDA_XVFB_RUN), std::string("-a"), std::string(SORAFUDA_DBUS_RUN_SESSION),
          std::string("--"), std::string("/usr/bin/python3"), std::string(SORAFUDA_ORCA_SESSION),
          home.path().string(), std::string(SORAFUDA_PROGRAM), plan.dump()}) {
        command.push_back(arg);
    }
    ChildProcess session(command, environment_for(server), false);
    const std::string out = session.read_stdout(SESSION_TIMEOUT);
    const auto status = session.wait(std::chrono::seconds(30));
    // Orca's whole log stays beside the test when it fails.
    const auto keep_orca_log = [&] {
        std::error_code failed;
        std::filesystem::copy_file(home.path() / "orca-debug.log", "orca-debug.log",
                                   std::filesystem::copy_options::overwrite_existing, failed);
        return failed ? "Orca wrote no log"
                      : "Orca's log: " + std::filesystem::absolute("orca-debug.log").string();
    };
    ASSERT_EQ(status, 0) << out << keep_orca_log();

    // The bus's own daemons share the session's standard output.
    std::vector<Window> windows;
    bool over = false;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("opening ", 0) == 0) {
            windows.emplace_back();
        } else if (line.rfind("top-level ", 0) == 0 && !windows.empty()) {
            windows.back().top_level = line.substr(line.find(' ', 10) + 1);
        } else if (line.rfind("window ", 0) == 0 && !windows.empty()) {
            windows.back().presented = line.find("unheard") == std::string::npos;
        } else if (line.rfind("heard: ", 0) == 0 && !windows.empty()) {
            windows.back().phrases.push_back(line.substr(7));
        } else if (line.rfind("closed ", 0) == 0 && !windows.empty()) {
            windows.back().closed = line;
        } else if (line == "session over") {
            over = true;
        }
    }
    ASSERT_TRUE(over) << out;
    // The last window only marks the end of what the one before it says.
    ASSERT_EQ(windows.size(), WINDOWS + 1U) << out;
    int heard = 0;
    for (int number = 0; number < WINDOWS; ++number) {
        const Window& window = windows[number];
        std::string said;
        for (const std::string& phrase : window.phrases) {
            said += "\n  " + phrase;
        }
        // Word for word, what a user hears of a window and its two draws.
        if (number < 2) {
            std::printf("window %d, Orca said:%s\n", number, said.c_str());
        }
        SCOPED_TRACE("window " + std::to_string(number) + ", Orca said:" + said);
        const std::vector<std::string> expected{FORTUNES_HEARD[number % 2], FAILED};
        const std::vector<std::string> outcomes = outcomes_in(window.phrases);
        // A window to a screen reader, as GTK's are, named by its title.
        EXPECT_EQ(window.top_level, "frame: 御神籤(おみくじ)");
        EXPECT_TRUE(window.presented);
        EXPECT_EQ(outcomes, expected);
        EXPECT_EQ(window.closed, "closed " + std::to_string(number) + " 0");
        for (const std::string& message : expected) {
            heard += std::count(outcomes.begin(), outcomes.end(), message) > 0 ? 1 : 0;
        }
    }
    std::printf("Orca spoke %d of the %d outcomes of %d windows\n", heard, 2 * WINDOWS, WINDOWS);
    if (HasFailure()) {
        std::printf("%s\n", keep_orca_log().c_str());
    }
}

}  // namespace
}  // namespace sorafuda::testing
