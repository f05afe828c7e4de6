#include "tests/support/child_process.h"
#include "tests/support/clock.h"
#include "tests/support/line_checks.h"
#include "tests/support/silent_nameservers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// The window closed while its draw waits on a nameserver that never answers
// for the service's host. Without giving that request up, the process would
// live on until glibc gave up the name, 10 seconds after it asked.
namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

// What a user sees as closing the program: the window goes at once, and the
// process is gone too soon after to be caught still running. A sanitizer's
// build takes seconds more to tear the program down on a busy machine, with
// nothing in flight (see CMakeLists.txt).
constexpr auto LONGEST_END_AFTER_CLOSE =
    2s + std::chrono::milliseconds(SORAFUDA_SANITIZER_TEARDOWN_MS);

TEST(ClosingDuringANameLookup, EndsTheProgramSoonWithStatusZero) {
    if (const auto why = SilentNameservers::unavailable()) {
        GTEST_SKIP() << *why;
    }
    const SilentNameservers nameservers(1);
    std::vector<std::string> environment{"SORAFUDA_API_BASE=https://fortune.example:8443"};
    // LeakSanitizer's check at exit would be timed with the program's end; the
    // same end of a draw with its lookup left running is checked for leaks in
    // the service's name lookup test.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                          ":detect_leaks=0");
    ChildProcess window(nameservers.command({SORAFUDA_WINDOW_UNTIL_SIGNAL}), environment, true);
    std::string said;
    ASSERT_EQ(nameservers.next_query(window, said, READY_TIMEOUT), "fortune.example")
        << said << "\n"
        << window.read_stderr(1s);

    const auto closing = Clock::now();
    window.send_signal(SIGUSR1);
    const std::optional<int> exit_code = window.wait(READY_TIMEOUT);
    const auto waited = Clock::now() - closing;

    EXPECT_EQ(exit_code, 0) << window.read_stderr(1s);
    EXPECT_LT(waited, LONGEST_END_AFTER_CLOSE) << seconds(waited) << " s";
    expect_lines(lines_of(window.read_stdout(READY_TIMEOUT)),
                 {"OTP取得失敗: given up as the program closed, before it reached the service"},
                 "closed during the lookup");
}

}  // namespace
}  // namespace sorafuda::testing
