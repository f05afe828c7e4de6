#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/clock.h"
#include "tests/support/desktop_proxy_settings.h"
#include "tests/support/kerberos_realm.h"
#include "tests/support/line_checks.h"
#include "tests/support/proc_stat.h"
#include "tests/support/scripted_fortune_service.h"
#include "tests/support/squid_proxy.h"
#include "tests/support/test_https_server.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The window closed while its draw waits for the desktop's proxy lookup, which
// neither answers nor lets the draw go on: a PAC script that computes without
// end, a PAC server that takes the request and never answers, or a check of
// the session's Kerberos ticket for a proxy that asks Negotiate, waiting on a
// KDC that never answers. The draw has sent the service nothing, so the close
// ends it, and the program, at once, and nothing reaches the service after it.
namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What a user sees as closing the program: the window goes at once, and the
// process with it. A sanitizer's build takes seconds more to tear the program
// down on a busy machine, with nothing in flight (see CMakeLists.txt).
constexpr auto LONGEST_END_AFTER_CLOSE =
    1s + std::chrono::milliseconds(SORAFUDA_SANITIZER_TEARDOWN_MS);

const std::string LOOKUP_PROGRAM = fs::path(SORAFUDA_PROXY_LOOKUP).filename().string();

// Whether the window's lookup program is computing: running or waiting to
// run, past reading its settings.
bool lookup_computing(pid_t window) {
    const auto children = children_of(window);
    const auto lookup = children.find(LOOKUP_PROGRAM);
    if (lookup == children.end()) {
        return false;
    }
    const auto stat = read_proc_stat(lookup->second);
    return stat && stat->state == 'R';
}

// The line of a draw given up as the program closed while its lookup waited.
const std::string CLOSED_LOOKUP =
    "OTP取得失敗: the desktop's proxy lookup was given up as the program closed";

TEST(ClosingDuringAProxyLookup, EndsTheProgramAtOnceWithStatusZeroAndSendsNothing) {
    const PacServer computing(PacServer::Answer::pac,
                              "function FindProxyForURL(url, host) {\n    for (;;) {}\n}\n");
    const PacServer wedged(PacServer::Answer::never);
    // A session signed in while its KDC answered, whose krb5.conf now names
    // one that never does: the proxy's service ticket must still be got.
    const KerberosRealm realm;
    const server::TemporaryDirectory session("sorafuda-session");
    const fs::path cache = session.path() / "ccache";
    realm.sign_in(KerberosRealm::REALM, cache);
    SquidOptions negotiate;
    negotiate.schemes = {SquidScheme::negotiate};
    negotiate.keytab = realm.proxy_keytab();
    negotiate.krb5_config = realm.config();
    const SquidProxy proxy(negotiate);
    const std::size_t kdc_seen = realm.silent_kdc().requests();
    const struct {
        const char* name;
        // The desktop's settings, written under `config_home`, and the rest
        // of the session's environment.
        std::function<std::vector<std::string>(const fs::path& config_home)> session;
        // The lookup is in the state the case is about.
        std::function<bool(pid_t window)> in_its_stage;
        std::string line;
    } cases[] = {
        {"a PAC script at work",
         [&](const fs::path& home) { return gnome_pac_session(home, computing.url()); },
         [&](pid_t window) { return computing.requests() > 0 && lookup_computing(window); },
         CLOSED_LOOKUP},
        {"a PAC server that never answers",
         [&](const fs::path& home) { return gnome_pac_session(home, wedged.url()); },
         [&](pid_t) { return wedged.requests() > 0; }, CLOSED_LOOKUP},
        {"a Kerberos ticket check waiting on a KDC that never answers",
         [&](const fs::path& home) {
             std::vector<std::string> environment =
                 gnome_session(home,
                               "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
                               "[system/proxy/https]\nhost='localhost'\nport=" +
                                   std::to_string(proxy.port()) + "\n");
             environment.insert(environment.end(), {"KRB5_CONFIG=" + realm.silent_config().string(),
                                                    "KRB5CCNAME=FILE:" + cache.string()});
             return environment;
         },
         [&](pid_t) { return realm.silent_kdc().requests() > kdc_seen; },
         "OTP取得失敗: through the proxy " + proxy.url() +
             ": given up as the program closed, before it reached the service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpsServer server;
        server.handle(scripted_good_service());
        const server::TemporaryDirectory config_home("sorafuda-desktop");
        std::vector<std::string> environment = c.session(config_home.path());
        environment.push_back("SORAFUDA_API_BASE=" + server.base_url());
        environment.push_back("SORAFUDA_CA_BUNDLE=" + server.ca_file().string());
        // LeakSanitizer's check at exit would be timed with the program's end.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                              ":detect_leaks=0");
        ChildProcess window({SORAFUDA_WINDOW_UNTIL_SIGNAL}, environment, true);
        ASSERT_TRUE(wait_until([&] { return c.in_its_stage(window.pid()); }, READY_TIMEOUT));

        const auto closing = Clock::now();
        window.send_signal(SIGUSR1);
        const std::optional<int> exit_code = window.wait(READY_TIMEOUT);
        const auto waited = Clock::now() - closing;

        EXPECT_EQ(exit_code, 0);
        EXPECT_LT(waited, LONGEST_END_AFTER_CLOSE) << seconds(waited) << " s";
        std::printf("%s: closed to exit in %.3f s\n", c.name, seconds(waited));
        expect_lines(lines_of(window.read_stdout(READY_TIMEOUT)), {c.line}, c.name);
        // The lookup program holds the window's standard error until it ends.
        EXPECT_TRUE(window.read_stderr_to_end(READY_TIMEOUT)) << "the lookup outlived the window";
        EXPECT_TRUE(server.requests().empty());
    }
}

}  // namespace
}  // namespace sorafuda::testing
