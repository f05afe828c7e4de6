#include "src/core/limits.h"
#include "tests/support/child_process.h"
#include "tests/support/clock.h"
#include "tests/support/desktop_proxy_settings.h"
#include "tests/support/line_checks.h"
#include "tests/support/local_service_child.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/scripted_fortune_service.h"
#include "tests/support/silent_nameservers.h"
#include "tests/support/test_tasks.h"
#include "tests/support/tinyproxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Draws through the proxy that the environment or the desktop names, each in a
// process of its own started with that environment, against a real proxy.
namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

struct Draw {
    std::optional<int> exit_code;
    std::vector<std::string> lines;
    // Everything the draw wrote, standard output and standard error.
    std::string written;
    std::string errors;
    Clock::duration waited{};
    // Whether something the draw started still held its standard error once
    // it had ended: a proxy lookup left running.
    bool left_running = false;
};

// How the process that draws is run: `draws` draws, one after another, by
// `program`, a copy of the drawing program or the one the build made; readied
// first as the window readies its client, or not.
struct DrawRun {
    int draws = 1;
    bool prepared = false;
    std::filesystem::path program = SORAFUDA_DRAW_ONCE;
    std::optional<std::chrono::seconds> request_limit{};
    // The processor the lookup is pinned to at nice 19, if it is.
    std::optional<int> starved_lookup_cpu{};
    // Longest the run may take before it is taken for hung.
    std::chrono::seconds hang_bound = READY_TIMEOUT;
};

// The line of a draw whose lookup was stuck for the idle limit.
const std::string LOOKUP_GAVE_NO_ANSWER =
    "OTP取得失敗: the desktop's proxy lookup gave no answer within " +
    std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(limits::PROXY_LOOKUP_LIMIT).count()) +
    " seconds";

Draw draw_with(const TestHttpsServer& server, const std::vector<std::string>& environment,
               const std::filesystem::path& trusted_ca = {}, const DrawRun& run = {}) {
    std::vector<std::string> overrides = ROUTING_VARIABLES;
    overrides.push_back("SORAFUDA_API_BASE=" + server.base_url());
    overrides.push_back("SORAFUDA_CA_BUNDLE=" +
                        (trusted_ca.empty() ? server.ca_file() : trusted_ca).string());
    overrides.insert(overrides.end(), environment.begin(), environment.end());
    Draw draw;
    const auto start = Clock::now();
    std::vector<std::string> command{run.program.string(), std::to_string(run.draws)};
    if (run.prepared) {
        command.push_back("prepared");
    }
    if (run.request_limit) {
        command.push_back("limit=" + std::to_string(run.request_limit->count()));
    }
    if (run.starved_lookup_cpu) {
        command.push_back("starved-lookup=" + std::to_string(*run.starved_lookup_cpu));
    }
    ChildProcess child(command, overrides, true);
    const std::string out = child.read_stdout(run.hang_bound);
    draw.exit_code = child.wait(run.hang_bound);
    draw.waited = Clock::now() - start;
    draw.lines = lines_of(out);
    const std::optional<std::string> err = child.read_stderr_to_end(READY_TIMEOUT);
    draw.left_running = !err;
    draw.errors = err.value_or("");
    draw.written = out + draw.errors;
    return draw;
}

// A draw in a GNOME session that names a PAC file holding `script`.
Draw draw_with_pac_file(const TestHttpsServer& server, const std::string& script,
                        const DrawRun& run = {}) {
    const server::TemporaryDirectory pac_dir("sorafuda-pac");
    const std::filesystem::path pac_file = pac_dir.path() / "proxy.pac";
    std::ofstream(pac_file) << script;
    const server::TemporaryDirectory config_home("sorafuda-desktop");
    return draw_with(server, gnome_pac_session(config_home.path(), "file://" + pac_file.string()),
                     {}, run);
}

std::vector<std::string> tunnels_to(const TestHttpsServer& server, std::size_t count) {
    return std::vector<std::string>(count, "localhost:" + std::to_string(server.port()));
}

TEST(Proxy, EveryRequestOfADrawTunnelsThroughTheProxyTheEnvironmentNames) {
    for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const Tinyproxy proxy;
        TestHttpsServer server;
        server.handle(scripted_good_service());

        const Draw draw = draw_with(server, {std::string(variable) + "=" + proxy.url()});

        EXPECT_EQ(draw.exit_code, 0) << variable << "\n" << draw.written;
        EXPECT_TRUE(draw.lines.empty()) << variable;
        EXPECT_EQ(proxy.tunnels(), tunnels_to(server, 3)) << variable;
        EXPECT_EQ(server.requests().size(), 3u) << variable;
    }
}

TEST(Proxy, NoProxyNamingTheServiceGoesDirect) {
    // The variable that names the proxy, and the list that leaves the service out.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https_proxy", "no_proxy=localhost"},
        {"HTTPS_PROXY", "NO_PROXY=example.org,localhost"},
        {"all_proxy", "no_proxy=localhost"},
    };
    for (const auto& [proxy_variable, no_proxy] : cases) {
        const Tinyproxy proxy;
        TestHttpsServer server;
        server.handle(scripted_good_service());

        const Draw draw = draw_with(server, {proxy_variable + "=" + proxy.url(), no_proxy});

        EXPECT_EQ(draw.exit_code, 0) << no_proxy << "\n" << draw.written;
        EXPECT_TRUE(proxy.tunnels().empty()) << no_proxy;
        EXPECT_EQ(server.requests().size(), 3u) << no_proxy;
    }
}

TEST(Proxy, AProxyThatFailsTheTunnelFailsTheFirstStepAndNothingGoesAroundIt) {
    const RefusingPort refusing;
    const HeldPort stalling(HeldPort::Answer::stall);
    const Tinyproxy answering_with_an_error({.user = {}, .password = {}, .refuse_tunnels = true});
    const struct {
        const char* name;
        int port;
        Clock::duration longest;
    } cases[] = {
        // Well before the connect limit: nothing waits for it.
        {"refusing", refusing.port(), limits::CONNECT_LIMIT - 2s},
        {"answering the CONNECT with 403", answering_with_an_error.port(),
         limits::CONNECT_LIMIT - 2s},
        {"stalling", stalling.port(), limits::CONNECT_LIMIT + 3s},
    };
    for (const auto& c : cases) {
        TestHttpsServer server;
        server.handle(scripted_good_service());
        const std::string proxy = "http://127.0.0.1:" + std::to_string(c.port);

        const Draw draw = draw_with(server, {"https_proxy=" + proxy});

        EXPECT_EQ(draw.exit_code, 1) << c.name;
        expect_lines(draw.lines, {"OTP取得失敗: through the proxy " + proxy + ": *"}, c.name);
        EXPECT_TRUE(server.requests().empty()) << c.name;
        EXPECT_LT(draw.waited, c.longest) << c.name << ": " << seconds(draw.waited) << " s";
    }
}

TEST(Proxy, TheServiceCertificateIsVerifiedThroughTheTunnel) {
    const Tinyproxy proxy;
    TestHttpsServer server;
    server.handle(scripted_good_service());
    const TestHttpsServer other;

    const Draw draw = draw_with(server, {"https_proxy=" + proxy.url()}, other.ca_file());

    EXPECT_EQ(draw.exit_code, 1);
    expect_lines(draw.lines,
                 {"OTP取得失敗: through the proxy " + proxy.url() +
                  ": the service's certificate is signed by an authority this computer does not "
                  "trust; an office proxy that inspects HTTPS signs with an authority of its own, "
                  "which must be added to the certificates in " +
                  other.ca_file().string()},
                 "untrusted");
    EXPECT_EQ(proxy.tunnels(), tunnels_to(server, 1));
    EXPECT_TRUE(server.requests().empty());
}

TEST(Proxy, CredentialsReachTheProxyButNothingTheProgramWrites) {
    const std::string user = "drawer";
    const std::string password = "s3cret-Pa55";
    const Tinyproxy demanding({.user = user, .password = password, .refuse_tunnels = false});
    const Tinyproxy demanding_others(
        {.user = user, .password = "another", .refuse_tunnels = false});
    const RefusingPort refusing;
    const struct {
        const char* name;
        int port;
        int exit_code;
        const char* reason;
    } cases[] = {
        {"accepted", demanding.port(), 0, ""},
        {"refused with 407", demanding_others.port(), 1,
         "the proxy refused the user name and password set for it"},
        {"no proxy there", refusing.port(), 1, "*"},
    };
    for (const auto& c : cases) {
        TestHttpsServer server;
        server.handle(scripted_good_service());
        const std::string proxy =
            "http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(c.port);

        const Draw draw = draw_with(server, {"https_proxy=" + proxy});

        EXPECT_EQ(draw.exit_code, c.exit_code) << c.name << "\n" << draw.lines.size();
        EXPECT_EQ(draw.written.find(password), std::string::npos) << c.name;
        EXPECT_EQ(draw.written.find(user + ":"), std::string::npos) << c.name;
        if (c.exit_code != 0) {
            expect_lines(draw.lines,
                         {"OTP取得失敗: through the proxy http://127.0.0.1:" +
                          std::to_string(c.port) + ": " + c.reason},
                         c.name);
        }
    }
}

TEST(Proxy, GnomeManualProxyCarriesTheDrawUnlessItsIgnoredHostsNameTheService) {
    const struct {
        const char* name;
        const char* ignore_hosts;
        std::size_t tunnels;
    } cases[] = {
        {"no ignored hosts", "ignore-hosts=@as []\n", 3},
        {"GNOME's default ignored hosts, loopback among them", "", 0},
        {"the service's host ignored", "ignore-hosts=['example.org', 'localhost']\n", 0},
    };
    for (const auto& c : cases) {
        const Tinyproxy proxy;
        TestHttpsServer server;
        server.handle(scripted_good_service());
        const server::TemporaryDirectory config_home("sorafuda-gnome");
        const std::string settings = std::string("[system/proxy]\nmode='manual'\n") +
                                     c.ignore_hosts + "\n[system/proxy/https]\nhost='127.0.0.1'\n" +
                                     "port=" + std::to_string(proxy.port()) + "\n";

        const Draw draw = draw_with(server, gnome_session(config_home.path(), settings));

        EXPECT_EQ(draw.exit_code, 0) << c.name << "\n" << draw.written;
        EXPECT_EQ(proxy.tunnels(), tunnels_to(server, c.tunnels)) << c.name;
        EXPECT_EQ(server.requests().size(), 3u) << c.name;
    }
}

TEST(Proxy, PlasmaManualProxyCarriesTheDrawInEitherFormOfItsAddress) {
    // Plasma writes a blank before the port; a colon is read as well.
    for (const char* separator : {" ", ":"}) {
        SCOPED_TRACE(std::string("separator '") + separator + "'");
        const Tinyproxy proxy;
        TestHttpsServer server;
        server.handle(scripted_good_service());
        const server::TemporaryDirectory config_home("sorafuda-plasma");
        const std::string settings = "ProxyType=1\nhttpsProxy=http://127.0.0.1" +
                                     std::string(separator) + std::to_string(proxy.port()) + "\n";

        const Draw draw = draw_with(server, plasma_session(config_home.path(), settings));

        EXPECT_EQ(draw.exit_code, 0) << draw.written;
        EXPECT_EQ(proxy.tunnels(), tunnels_to(server, 3));
        EXPECT_EQ(server.requests().size(), 3u);
    }
}

// A PAC file named by GNOME or by Plasma, as a file or from a server, carries
// every request of five draws, each on a thread that ends with it, and the
// process lives on to end well: the PAC runner's modules must stay loaded for
// as long as the threads that used them.
TEST(Proxy, APacFileCarriesEveryDrawWhereverTheDesktopNamesIt) {
    constexpr int DRAWS = 5;
    const Tinyproxy proxy;
    const PacServer pac_server(PacServer::Answer::pac, pac_through(proxy.port()));
    const server::TemporaryDirectory pac_dir("sorafuda-pac");
    const std::filesystem::path pac_file = pac_dir.path() / "proxy.pac";
    std::ofstream(pac_file) << pac_through(proxy.port());
    const std::string file_url = "file://" + pac_file.string();

    const struct {
        const char* name;
        bool gnome;
        std::string url;
    } cases[] = {
        {"GNOME, file", true, file_url},
        {"GNOME, server", true, pac_server.url()},
        {"Plasma, file", false, file_url},
        {"Plasma, server", false, pac_server.url()},
    };
    std::size_t tunnels_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpsServer server;
        server.handle(scripted_good_service());
        const server::TemporaryDirectory config_home("sorafuda-desktop");
        const std::vector<std::string> session =
            c.gnome ? gnome_pac_session(config_home.path(), c.url)
                    : plasma_session(config_home.path(),
                                     "ProxyType=2\nProxy Config Script=" + c.url + "\n");

        const Draw draw = draw_with(server, session, {}, {.draws = DRAWS});

        EXPECT_EQ(draw.exit_code, 0) << draw.written;
        const std::vector<std::string> tunnels = proxy.tunnels();
        const std::vector<std::string> these(
            tunnels.begin() + static_cast<std::ptrdiff_t>(std::min(tunnels_before, tunnels.size())),
            tunnels.end());
        tunnels_before = tunnels.size();
        EXPECT_EQ(these, tunnels_to(server, 3 * DRAWS));
        EXPECT_EQ(server.requests().size(), 3u * DRAWS);
        EXPECT_FALSE(draw.left_running);
    }
    EXPECT_GE(pac_server.requests(), 2);
}

// A PAC script is shown the service's origin, not each request's path, as
// browsers show it an https address: this one names the proxy only for an
// address with no path, and every request of the draw goes through it.
TEST(Proxy, APacScriptIsShownTheServiceOriginAndNotTheRequestsPath) {
    const Tinyproxy proxy;
    TestHttpsServer server;
    server.handle(scripted_good_service());

    const Draw draw =
        draw_with_pac_file(server,
                           "function FindProxyForURL(url, host) {\n"
                           "    if (url.split(\"/\").length == 4 && url.slice(-1) == \"/\")\n"
                           "        return \"PROXY 127.0.0.1:" +
                               std::to_string(proxy.port()) +
                               "\";\n"
                               "    return \"DIRECT\";\n"
                               "}\n");

    EXPECT_EQ(draw.exit_code, 0) << draw.written;
    EXPECT_EQ(proxy.tunnels(), tunnels_to(server, 3));
    EXPECT_EQ(server.requests().size(), 3u);
}

// A draw asks its route once, as it starts, and hands it to each of its
// requests; the next draw asks again. The PAC script looks a name up each time
// it is asked, at a nameserver of the test's that never answers (glibc is told
// to wait a second for it), so the nameserver counts the questions. The draws
// run beside the local service, in the namespaces that hold the nameserver.
TEST(Proxy, ADrawAsksItsRouteOnceAndTheNextDrawAsksAgain) {
    if (const auto why = SilentNameservers::unavailable()) {
        GTEST_SKIP() << *why;
    }
    constexpr int DRAWS = 2;
    constexpr const char* ASKED = "route.asked.example";
    const SilentNameservers nameservers(1, "timeout:1 attempts:1");
    const LocalServiceChild service(SORAFUDA_FORTUNE_SERVER, {}, nameservers.command({}));
    const server::TemporaryDirectory pac_dir("sorafuda-pac");
    const std::filesystem::path pac_file = pac_dir.path() / "proxy.pac";
    std::ofstream(pac_file) << "function FindProxyForURL(url, host) {\n"
                               "    dnsResolve(\""
                            << ASKED
                            << "\");\n"
                               "    return \"DIRECT\";\n"
                               "}\n";
    const server::TemporaryDirectory config_home("sorafuda-desktop");
    std::vector<std::string> environment = ROUTING_VARIABLES;
    environment.push_back("SORAFUDA_API_BASE=" + service.address());
    environment.push_back("SORAFUDA_CA_BUNDLE=" + service.ca().string());
    for (std::string& setting :
         gnome_pac_session(config_home.path(), "file://" + pac_file.string())) {
        environment.push_back(std::move(setting));
    }

    ChildProcess draws(nameservers.command({SORAFUDA_DRAW_ONCE, std::to_string(DRAWS)}),
                       environment, true);
    const std::string written = draws.read_stdout(READY_TIMEOUT);

    EXPECT_EQ(draws.wait(READY_TIMEOUT), 0) << written << draws.read_stderr(1s);
    const std::vector<std::string> asked = nameservers.ipv4_names_asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), ASKED), DRAWS);
}

// A PAC server that takes the request and never answers: the lookup waits on
// it doing nothing, and the draw ends at the connect limit with the first
// step's line naming the lookup, sends nothing around it, and leaves nothing
// running.
TEST(Proxy, APacServerThatNeverAnswersEndsTheDrawAtTheConnectLimit) {
    for (const bool gnome : {true, false}) {
        SCOPED_TRACE(gnome ? "GNOME" : "Plasma");
        const PacServer wedged(PacServer::Answer::never);
        TestHttpsServer server;
        server.handle(scripted_good_service());
        const server::TemporaryDirectory config_home("sorafuda-desktop");
        const std::vector<std::string> session =
            gnome ? gnome_pac_session(config_home.path(), wedged.url())
                  : plasma_session(config_home.path(),
                                   "ProxyType=2\nProxy Config Script=" + wedged.url() + "\n");

        const Draw draw = draw_with(server, session);

        EXPECT_EQ(draw.exit_code, 1) << draw.written;
        expect_lines(draw.lines, {LOOKUP_GAVE_NO_ANSWER}, "wedged PAC server");
        EXPECT_GE(wedged.requests(), 1);
        EXPECT_TRUE(server.requests().empty());
        EXPECT_GE(draw.waited, limits::PROXY_LOOKUP_LIMIT);
        EXPECT_LT(draw.waited, limits::PROXY_LOOKUP_LIMIT + 4s) << seconds(draw.waited) << " s";
        EXPECT_FALSE(draw.left_running);
    }
}

// A lookup that is at work is not stuck, however long it takes: this PAC
// script keeps the processor busy past the idle limit before it names the
// proxy, as a busy machine makes a lookup take its time; and so is one that
// waits for a processor nearly all that time, at nice 19 on a processor that
// two busy loops keep, where it runs well under a hundredth of it, started
// ahead of the draw as the window starts it.
TEST(Proxy, ALookupAtWorkPastTheIdleLimitIsWaitedForHoweverLittleItRuns) {
    const auto working = limits::PROXY_LOOKUP_LIMIT + 1s;
    for (const bool starved : {false, true}) {
        SCOPED_TRACE(starved ? "starved of the processor" : "on a processor of its own");
        const Tinyproxy proxy;
        TestHttpsServer server;
        server.handle(scripted_good_service());
        std::unique_ptr<CrowdedCpu> crowded;
        DrawRun run;
        if (starved) {
            crowded = std::make_unique<CrowdedCpu>(last_allowed_cpu());
            run.starved_lookup_cpu = crowded->cpu;
            // Starved, the program also takes its time to start: the request
            // limit, which bounds a lookup at work, is not what this is about.
            run.request_limit = 15 * std::chrono::duration_cast<std::chrono::seconds>(working);
            run.hang_bound = *run.request_limit + READY_TIMEOUT;
        }
        const std::string script =
            "function FindProxyForURL(url, host) {\n"
            "    var end = Date.now() + " +
            std::to_string(working.count()) +
            ";\n"
            "    while (Date.now() < end) {}\n"
            "    return \"PROXY 127.0.0.1:" +
            std::to_string(proxy.port()) + "\";\n}\n";

        const Draw draw = draw_with_pac_file(server, script, run);

        EXPECT_EQ(draw.exit_code, 0) << draw.written;
        EXPECT_EQ(proxy.tunnels(), tunnels_to(server, 3));
        EXPECT_GE(draw.waited, working);
        EXPECT_FALSE(draw.left_running);
    }
}

// A PAC script that never ends works for ever: the lookup is cut at the request
// limit, shortened here, and nothing of it is left running.
TEST(Proxy, ALookupThatWorksOnAndOnIsCutAtTheRequestLimit) {
    constexpr auto REQUEST_LIMIT = 3s;
    TestHttpsServer server;
    server.handle(scripted_good_service());

    const Draw draw = draw_with_pac_file(server,
                                         "function FindProxyForURL(url, host) {\n"
                                         "    for (;;) {}\n"
                                         "}\n",
                                         {.request_limit = REQUEST_LIMIT});

    EXPECT_EQ(draw.exit_code, 1) << draw.written;
    expect_lines(draw.lines,
                 {"OTP取得失敗: the desktop's proxy lookup was still at work after 3 seconds"},
                 "endless PAC script");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_GE(draw.waited, REQUEST_LIMIT);
    EXPECT_FALSE(draw.left_running);
}

// A lookup given up on is ended: the next draw asks a program of its own, which
// here finds the PAC server answering.
TEST(Proxy, TheDrawAfterALookupWasGivenUpOnAsksAFreshOne) {
    const Tinyproxy proxy;
    const PacServer pac_server(PacServer::Answer::not_the_first, pac_through(proxy.port()));
    TestHttpsServer server;
    server.handle(scripted_good_service());
    const server::TemporaryDirectory config_home("sorafuda-desktop");

    const Draw draw = draw_with(server, gnome_pac_session(config_home.path(), pac_server.url()), {},
                                {.draws = 2});

    EXPECT_EQ(draw.exit_code, 1) << draw.written;
    expect_lines(draw.lines, {LOOKUP_GAVE_NO_ANSWER}, "first draw");
    EXPECT_EQ(proxy.tunnels(), tunnels_to(server, 3));
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(pac_server.requests(), 2);
}

// An install whose lookup program cannot be run (a part missing, a file that
// lost its mode, a mount that runs nothing) cannot know the desktop's proxy:
// every draw fails, naming the program and why, and none goes around the
// proxy. Readied as the window is, it says so once on standard error too.
TEST(Proxy, ALookupProgramThatCannotRunFailsEveryDrawAndNoneGoesAroundTheProxy) {
    const struct {
        const char* name;
        std::optional<std::filesystem::perms> lookup_program;
        const char* why;
    } cases[] = {
        {"missing", std::nullopt, "No such file or directory"},
        {"not executable", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
         "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const server::TemporaryDirectory install("sorafuda-install");
        for (const char* file :
             {SORAFUDA_DRAW_ONCE, SORAFUDA_CORE_LIBRARY, SORAFUDA_CLIENT_LIBRARY}) {
            std::filesystem::copy(file, install.path());
        }
        const std::filesystem::path lookup_program =
            install.path() / std::filesystem::path(SORAFUDA_PROXY_LOOKUP).filename();
        if (c.lookup_program) {
            std::filesystem::copy(SORAFUDA_PROXY_LOOKUP, lookup_program);
            std::filesystem::permissions(lookup_program, *c.lookup_program);
        }
        const Tinyproxy proxy;
        TestHttpsServer server;
        server.handle(scripted_good_service());
        const server::TemporaryDirectory config_home("sorafuda-gnome");
        const std::string settings =
            "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
            "[system/proxy/https]\nhost='127.0.0.1'\nport=" +
            std::to_string(proxy.port()) + "\n";
        const DrawRun run{
            .draws = 2,
            .prepared = true,
            .program = install.path() / std::filesystem::path(SORAFUDA_DRAW_ONCE).filename()};

        const Draw draw = draw_with(server, gnome_session(config_home.path(), settings), {}, run);

        const std::string problem =
            "the desktop's proxy lookup " + lookup_program.string() + " cannot be run: " + c.why;
        EXPECT_EQ(draw.exit_code, 1);
        expect_lines(draw.lines, {"OTP取得失敗: " + problem, "OTP取得失敗: " + problem}, c.name);
        EXPECT_EQ(draw.errors, run.program.filename().string() + ": " + problem +
                                   "; every draw fails until it can\n");
        EXPECT_TRUE(proxy.tunnels().empty());
        EXPECT_TRUE(server.requests().empty());
    }
}

// Without a proxy setting, in a desktop session or none, the draw goes
// direct, and nothing goes looking for one.
TEST(Proxy, WithoutAProxySettingTheDrawGoesDirectWithoutWaiting) {
    const server::TemporaryDirectory config_home("sorafuda-desktop");
    const struct {
        const char* name;
        std::vector<std::string> session;
    } cases[] = {
        {"no desktop", {}},
        {"GNOME, no proxy",
         gnome_session(config_home.path() / "gnome", "[system/proxy]\nmode='none'\n")},
        {"Plasma, no proxy", plasma_session(config_home.path() / "plasma", "ProxyType=0\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpsServer server;
        server.handle(scripted_good_service());

        const Draw draw = draw_with(server, c.session);

        EXPECT_EQ(draw.exit_code, 0) << draw.written;
        EXPECT_EQ(server.requests().size(), 3u);
        EXPECT_LT(draw.waited, limits::PROXY_LOOKUP_LIMIT) << seconds(draw.waited) << " s";
        EXPECT_FALSE(draw.left_running);
    }
}

// Failures through a proxy that the person at the computer can put right say
// what to do: the proxy's setting lacks the user name and password the proxy
// asks for, or the service's certificate is signed by an authority not
// trusted here, as an office proxy that inspects HTTPS re-signs it.
TEST(ProxyLines, SayWhatToPutRight) {
    const Tinyproxy demanding(
        {.user = "drawer", .password = "s3cret-Pa55", .refuse_tunnels = false});
    const Tinyproxy open;
    const struct {
        const char* name;
        const Tinyproxy& proxy;
        // The environment beyond the proxy's address.
        std::vector<std::string> environment;
        std::string reason;
    } cases[] = {
        {"credentials asked for, none set",
         demanding,
         {},
         "the proxy asks for a user name and password, and none is set for it"},
        {"an authority the system does not trust",
         open,
         {"SORAFUDA_CA_BUNDLE"},
         "the service's certificate is signed by an authority this computer does not trust; an "
         "office proxy that inspects HTTPS signs with an authority of its own, which must be "
         "added to the system's trusted certificates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpsServer server;
        server.handle(scripted_good_service());
        std::vector<std::string> environment{"https_proxy=" + c.proxy.url()};
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());

        const Draw draw = draw_with(server, environment);

        EXPECT_EQ(draw.exit_code, 1) << draw.written;
        expect_lines(draw.lines,
                     {"OTP取得失敗: through the proxy " + c.proxy.url() + ": " + c.reason}, c.name);
        EXPECT_TRUE(server.requests().empty());
    }
}

}  // namespace
}  // namespace sorafuda::testing
