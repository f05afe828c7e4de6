#include "src/core/limits.h"
#include "tests/support/child_process.h"
#include "tests/support/clock.h"
#include "tests/support/line_checks.h"
#include "tests/support/silent_nameservers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A service whose host's name a silent nameserver never answers for, as on an
// office network whose DNS server is down: each draw in a process of its own,
// in namespaces that see only that nameserver. glibc tries each
// nameserver twice, 5 seconds a try, so a lookup left to run holds a draw for
// 10 seconds with one and 20 with two.
namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* SERVICE_HOST = "fortune.example";
constexpr const char* PROXY_HOST = "proxy.example";
// How a line ends that names a host whose name the connect limit cut off.
const std::string NO_ANSWER_WITHIN_THE_CONNECT_LIMIT =
    " got no answer within " +
    std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(limits::CONNECT_LIMIT).count()) +
    " seconds";

TEST(SilentNameserver, EndsTheDrawAtTheConnectLimitWithALineNamingTheHost) {
    if (const auto why = SilentNameservers::unavailable()) {
        GTEST_SKIP() << *why;
    }
    const std::string proxy = "http://" + std::string(PROXY_HOST) + ":3128";
    const struct {
        const char* name;
        int nameservers;
        std::vector<std::string> environment;
        std::string asked;
        std::string line;
    } cases[] = {
        {"one nameserver",
         1,
         {},
         SERVICE_HOST,
         "OTP取得失敗: the name " + std::string(SERVICE_HOST) + NO_ANSWER_WITHIN_THE_CONNECT_LIMIT},
        {"two nameservers",
         2,
         {},
         SERVICE_HOST,
         "OTP取得失敗: the name " + std::string(SERVICE_HOST) + NO_ANSWER_WITHIN_THE_CONNECT_LIMIT},
        {"a proxy named by its host",
         1,
         {"https_proxy=" + proxy},
         PROXY_HOST,
         "OTP取得失敗: through the proxy " + proxy + ": the proxy's name " + PROXY_HOST +
             NO_ANSWER_WITHIN_THE_CONNECT_LIMIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SilentNameservers nameservers(c.nameservers);
        std::vector<std::string> environment{"SORAFUDA_API_BASE=https://" +
                                             std::string(SERVICE_HOST) + ":8443"};
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        const auto start = Clock::now();
        ChildProcess draw(nameservers.command({SORAFUDA_DRAW_ONCE}), environment, true);

        // The lookup under way is the event the draw's time counts from, and
        // its line the sign that it has ended.
        std::string said;
        const std::optional<std::string> asked = nameservers.next_query(draw, said, READY_TIMEOUT);
        const auto lookup = Clock::now();
        if (said.empty()) {
            said = draw.read_line(READY_TIMEOUT).value_or("");
        }
        const auto end = Clock::now();
        const std::vector<std::string> lines =
            lines_of(said + "\n" + draw.read_stdout(READY_TIMEOUT));
        const std::optional<int> exit_code = draw.wait(READY_TIMEOUT);

        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(exit_code, 1) << draw.read_stderr(1s);
        expect_lines(lines, {c.line}, c.name);
        EXPECT_GE(end - start, limits::CONNECT_LIMIT) << seconds(end - start) << " s";
        EXPECT_LT(end - lookup, limits::CONNECT_LIMIT + 2s) << seconds(end - lookup) << " s";
    }
}

}  // namespace
}  // namespace sorafuda::testing
