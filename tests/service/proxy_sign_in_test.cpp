#include "src/core/limits.h"
#include "tests/support/child_process.h"
#include "tests/support/clock.h"
#include "tests/support/desktop_proxy_settings.h"
#include "tests/support/kerberos_realm.h"
#include "tests/support/line_checks.h"
#include "tests/support/proc_stat.h"
#include "tests/support/scripted_fortune_service.h"
#include "tests/support/squid_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Draws through Debian's squid signing people in by each scheme an office
// proxy asks for, with the user name and password that https_proxy or GNOME's
// settings name, or the session's own Kerberos ticket from a realm of the
// test's own; each draw in a process of its own, watched while it runs.
namespace sorafuda::testing {
namespace {

using namespace std::chrono_literals;

// The account squid's Basic and Digest know. The password holds what an
// address must escape; NTLM's name is the domain's form.
const std::string USER = "drawer";
const std::string PASSWORD = "Zq7:wX9@pL%m3";
const std::string ESCAPED_PASSWORD = "Zq7%3AwX9%40pL%25m3";
// libproxy 0.5 (Debian 13) puts GNOME's user name and password into the
// proxy's address as they are, unescaped, and an address that then cannot be
// read is no proxy at all: GNOME's is one an address holds as it is.
const std::string GNOME_PASSWORD = "Zq7-wX9_pLm3";
const std::string DOMAIN_USER = "OFFICE\\alice";
const std::string ESCAPED_DOMAIN_USER = "OFFICE%5Calice";
const std::string KERBEROS_USER = std::string(KerberosRealm::USER) + "@" + KerberosRealm::REALM;

// One KDC for the whole program, ended as it exits: setting up its realms
// takes the longest.
KerberosRealm& realm() {
    static KerberosRealm shared;
    return shared;
}

struct Draw {
    std::optional<int> exit_code;
    std::vector<std::string> lines;
    // Everything the draw wrote, standard output and standard error.
    std::string written;
    Clock::duration waited{};
    // When it was seen to have ended.
    Clock::time_point ended{};
    // The command line of every process seen among the draw's while it ran:
    // itself, the proxy lookup and what libproxy started.
    std::set<std::string> command_lines;
};

std::set<pid_t> descendants_of(pid_t root) {
    const std::map<pid_t, ProcStat> processes = every_process();
    std::set<pid_t> found{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, stat] : processes) {
            if (found.count(stat.ppid) != 0 && found.insert(pid).second) {
                grew = true;
            }
        }
    }
    return found;
}

// One draw, started with `environment`, its processes' command lines read
// from /proc over and over until it ends.
Draw draw_with(const TestHttpsServer& server, const std::vector<std::string>& environment) {
    std::vector<std::string> overrides = ROUTING_VARIABLES;
    // The session's own Kerberos setting too: each case names its realm.
    overrides.insert(overrides.end(), {"KRB5CCNAME", "KRB5_CONFIG"});
    overrides.push_back("SORAFUDA_API_BASE=" + server.base_url());
    overrides.push_back("SORAFUDA_CA_BUNDLE=" + server.ca_file().string());
    overrides.insert(overrides.end(), environment.begin(), environment.end());
    Draw draw;
    const auto start = Clock::now();
    ChildProcess child({SORAFUDA_DRAW_ONCE, "1"}, overrides, true);
    const auto deadline = start + std::chrono::milliseconds(DRAW_TIMEOUT_MS);
    while (!child.wait(0ms) && Clock::now() < deadline) {
        for (const pid_t pid : descendants_of(child.pid())) {
            std::optional<std::string> command =
                read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
            if (command && !command->empty()) {
                std::replace(command->begin(), command->end(), '\0', ' ');
                draw.command_lines.insert(*command);
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    draw.exit_code = child.wait(READY_TIMEOUT);
    draw.ended = Clock::now();
    draw.waited = draw.ended - start;
    const std::string out = child.read_stdout(READY_TIMEOUT);
    draw.lines = lines_of(out);
    draw.written = out + child.read_stderr_to_end(READY_TIMEOUT).value_or("");
    return draw;
}

// Where the draw finds the proxy and its credentials.
enum class Named { by_https_proxy, by_gnome };

// The environment that names `proxy`, with `user` and `password` when they
// are not empty, by https_proxy or by GNOME's settings, which libproxy reads.
std::vector<std::string> naming(const SquidProxy& proxy, Named named, const std::string& user,
                                const std::string& password,
                                const std::filesystem::path& config_home) {
    if (named == Named::by_https_proxy) {
        std::string escaped_user = user == DOMAIN_USER ? ESCAPED_DOMAIN_USER : user;
        std::string escaped_password = password == PASSWORD ? ESCAPED_PASSWORD : password;
        const std::string credentials =
            user.empty() ? "" : escaped_user + ":" + escaped_password + "@";
        return {"https_proxy=http://" + credentials + "localhost:" + std::to_string(proxy.port())};
    }
    std::string settings =
        "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
        "[system/proxy/https]\nhost='localhost'\nport=" +
        std::to_string(proxy.port()) + "\n";
    if (!user.empty()) {
        std::string keyfile_user = user;
        if (user == DOMAIN_USER) {
            keyfile_user = "OFFICE\\\\alice";
        }
        settings += "[system/proxy/http]\nhost='localhost'\nport=" + std::to_string(proxy.port()) +
                    "\nuse-authentication=true\nauthentication-user='" + keyfile_user +
                    "'\nauthentication-password='" + password + "'\n";
    }
    return gnome_session(config_home, settings);
}

// The session's Kerberos credential cache: a ticket of the office's realm,
// one of the other realm, an expired one, or none.
enum class Ticket { none, office, other_realm, expired };

std::vector<std::string> with_ticket(Ticket ticket, const std::filesystem::path& dir) {
    const std::filesystem::path cache = dir / "ccache";
    switch (ticket) {
        case Ticket::none:
            break;
        case Ticket::office:
            realm().sign_in(KerberosRealm::REALM, cache);
            break;
        case Ticket::other_realm:
            realm().sign_in(KerberosRealm::OTHER_REALM, cache);
            break;
        case Ticket::expired:
            realm().sign_in(KerberosRealm::REALM, cache, "1s");
            realm().wait_until_expired(cache);
            break;
    }
    std::vector<std::string> environment = realm().environment();
    environment.push_back("KRB5CCNAME=FILE:" + cache.string());
    return environment;
}

SquidOptions squid_for(std::vector<SquidScheme> schemes, const std::string& password = PASSWORD) {
    SquidOptions options;
    options.schemes = std::move(schemes);
    options.user = USER;
    options.password = password;
    if (std::find(options.schemes.begin(), options.schemes.end(), SquidScheme::negotiate) !=
        options.schemes.end()) {
        options.keytab = realm().proxy_keytab();
        options.krb5_config = realm().config();
    }
    return options;
}

// No line and no command line holds the password, any four characters of it
// in a row, the user's name beside it, or the start of a Negotiate token.
void expect_no_secret(const Draw& draw) {
    std::vector<std::string> secrets{USER + ":", "alice:", "YII"};
    for (const std::string& password : {PASSWORD, ESCAPED_PASSWORD, GNOME_PASSWORD}) {
        for (std::size_t at = 0; at + 4 <= password.size(); ++at) {
            secrets.push_back(password.substr(at, 4));
        }
    }
    std::vector<std::string> places(draw.command_lines.begin(), draw.command_lines.end());
    places.push_back(draw.written);
    for (const std::string& place : places) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(place.find(secret), std::string::npos) << "'" << secret << "' in: " << place;
        }
    }
}

std::string described(const std::vector<SquidVisit>& visits) {
    std::string text;
    for (const SquidVisit& visit : visits) {
        text += "\n  " + visit.connection + " " + visit.user + " " + std::to_string(visit.status) +
                " " + visit.method + " " + visit.target;
    }
    return text;
}

const char* name_of(Named named) {
    return named == Named::by_https_proxy ? "https_proxy" : "GNOME";
}

// Each scheme carries every request of a draw, each on a connection of its
// own, as the user it signs in. The round trips to the proxy are what the
// scheme needs, and one more for the draw's first request, whose Basic, sent up
// front, the proxy refused: the requests after it start in the proxy's scheme.
TEST(ProxySignIn, EachSchemeCarriesEveryRequestAsTheSignedInUser) {
    const struct {
        const char* name;
        std::vector<SquidScheme> schemes;
        std::string user;
        Ticket ticket;
        // As squid's log names the user who signed in.
        std::string signed_in;
        // Requests the proxy answered for the three of the draw.
        std::size_t round_trips;
    } cases[] = {
        {"Basic", {SquidScheme::basic}, USER, Ticket::none, USER, 3},
        {"Digest", {SquidScheme::digest}, USER, Ticket::none, USER, 7},
        {"NTLM", {SquidScheme::ntlm}, DOMAIN_USER, Ticket::none, "alice", 7},
        {"Negotiate with the session's ticket, no password",
         {SquidScheme::negotiate},
         "",
         Ticket::office,
         KERBEROS_USER,
         4},
        {"Negotiate first, then Basic; no ticket",
         {SquidScheme::negotiate, SquidScheme::basic},
         USER,
         Ticket::none,
         USER,
         3},
        {"Negotiate first, then Digest; no ticket",
         {SquidScheme::negotiate, SquidScheme::digest},
         USER,
         Ticket::none,
         USER,
         7},
        {"Negotiate first, then NTLM; a ticket of another realm",
         {SquidScheme::negotiate, SquidScheme::ntlm},
         DOMAIN_USER,
         Ticket::other_realm,
         "alice",
         7},
    };
    for (const auto& c : cases) {
        for (const Named named : {Named::by_https_proxy, Named::by_gnome}) {
            SCOPED_TRACE(std::string(c.name) + ", named by " + name_of(named));
            const std::string password = named == Named::by_gnome ? GNOME_PASSWORD : PASSWORD;
            const SquidProxy proxy(squid_for(c.schemes, password));
            TestHttpsServer server;
            server.handle(scripted_good_service());
            const server::TemporaryDirectory session("sorafuda-session");
            std::vector<std::string> environment =
                naming(proxy, named, c.user, c.user.empty() ? "" : password, session.path());
            const std::vector<std::string> kerberos = with_ticket(c.ticket, session.path());
            environment.insert(environment.end(), kerberos.begin(), kerberos.end());

            const Draw draw = draw_with(server, environment);

            EXPECT_EQ(draw.exit_code, 0) << draw.written << proxy.cache_log();
            EXPECT_EQ(server.requests().size(), 3u);
            const std::vector<SquidVisit> visits =
                draw.exit_code == 0 ? proxy.visits_once_passed(3) : proxy.visits();
            std::set<std::string> connections;
            for (const SquidVisit& visit : visits) {
                if (visit.status == 200) {
                    EXPECT_EQ(visit.method, "CONNECT");
                    EXPECT_NE(visit.user.find(c.signed_in), std::string::npos) << visit.user;
                    connections.insert(visit.connection);
                } else {
                    EXPECT_EQ(visit.status, 407);
                }
            }
            EXPECT_EQ(connections.size(), 3u) << "each request on a connection of its own";
            EXPECT_EQ(visits.size(), c.round_trips) << described(visits);
            // The lookup program ran, and the watch saw it.
            EXPECT_TRUE(std::any_of(draw.command_lines.begin(), draw.command_lines.end(),
                                    [](const std::string& line) {
                                        return line.find("proxy-lookup") != std::string::npos;
                                    }));
            expect_no_secret(draw);
        }
    }
}

// A sign-in that cannot succeed ends the draw's first step within the connect
// limit with a line that says what to put right, having asked the proxy no
// more than the scheme needs and once more.
TEST(ProxySignInLines, SayWhatToPutRight) {
    const std::string no_ticket =
        "the proxy asks for a Kerberos sign-in, and this session has no Kerberos ticket; kinit "
        "gets one";
    const struct {
        const char* name;
        std::vector<SquidScheme> schemes;
        std::string user;
        std::string password;
        Ticket ticket;
        std::string reason;
        std::size_t round_trips;
        // What this libcurl says it was built without.
        std::string libcurl_without = {};
        bool stale_proxy_key = false;
    } cases[] = {
        {"Negotiate, no ticket", {SquidScheme::negotiate}, "", "", Ticket::none, no_ticket, 1},
        {"Negotiate and Digest, no ticket, no password",
         {SquidScheme::negotiate, SquidScheme::digest},
         "",
         "",
         Ticket::none,
         no_ticket,
         1},
        {"Negotiate, an expired ticket",
         {SquidScheme::negotiate},
         "",
         "",
         Ticket::expired,
         "the proxy asks for a Kerberos sign-in, and this session's Kerberos ticket has expired; "
         "kinit gets a new one",
         1},
        {"Negotiate, a ticket of another realm",
         {SquidScheme::negotiate},
         "",
         "",
         Ticket::other_realm,
         std::string("the proxy asks for a Kerberos sign-in, and this session's Kerberos ticket "
                     "is for the realm ") +
             KerberosRealm::OTHER_REALM +
             " that does not know the proxy localhost; kinit with a name of the proxy's realm "
             "gets one",
         1},
        {"Negotiate, a ticket the proxy cannot read",
         {SquidScheme::negotiate},
         "",
         "",
         Ticket::office,
         "the proxy refused this session's Kerberos ticket",
         2,
         "",
         true},
        {"Basic, a wrong password",
         {SquidScheme::basic},
         USER,
         "wrong-password",
         Ticket::none,
         "the proxy refused the user name and password set for it",
         1},
        {"Digest, a wrong password",
         {SquidScheme::digest},
         USER,
         "wrong-password",
         Ticket::none,
         "the proxy refused the user name and password set for it",
         3},
        {"NTLM, which this libcurl does not offer",
         {SquidScheme::ntlm},
         DOMAIN_USER,
         PASSWORD,
         Ticket::none,
         "the proxy asks for a sign-in by NTLM, which this system's libcurl does not offer",
         1,
         "NTLM"},
        {"Negotiate, which this libcurl does not offer",
         {SquidScheme::negotiate},
         "",
         "",
         Ticket::office,
         "the proxy asks for a sign-in by Negotiate, which this system's libcurl does not offer",
         1,
         "SPNEGO"},
        {"Digest, no password",
         {SquidScheme::digest},
         "",
         "",
         Ticket::none,
         "the proxy asks for a user name and password, and none is set for it",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SquidOptions options = squid_for(c.schemes);
        if (c.stale_proxy_key) {
            options.keytab = realm().stale_proxy_keytab();
        }
        const SquidProxy proxy(options);
        TestHttpsServer server;
        server.handle(scripted_good_service());
        const server::TemporaryDirectory session("sorafuda-session");
        std::vector<std::string> environment =
            naming(proxy, Named::by_https_proxy, c.user, c.password, session.path());
        const std::vector<std::string> kerberos = with_ticket(c.ticket, session.path());
        environment.insert(environment.end(), kerberos.begin(), kerberos.end());
        if (!c.libcurl_without.empty()) {
            // AddressSanitizer's runtime would otherwise refuse to come after
            // a preloaded library.
            const char* asan_options = std::getenv("ASAN_OPTIONS");
            environment.insert(
                environment.end(),
                {std::string("LD_PRELOAD=") + SORAFUDA_LIBCURL_WITHOUT,
                 "SORAFUDA_LIBCURL_WITHOUT=" + c.libcurl_without,
                 std::string("ASAN_OPTIONS=") + (asan_options != nullptr ? asan_options : "") +
                     ":verify_asan_link_order=0"});
        }

        const Draw draw = draw_with(server, environment);

        EXPECT_EQ(draw.exit_code, 1) << draw.written;
        expect_lines(draw.lines,
                     {"OTP取得失敗: through the proxy " + proxy.url() + ": " + c.reason}, c.name);
        EXPECT_TRUE(server.requests().empty());
        EXPECT_LT(draw.waited, limits::CONNECT_LIMIT) << seconds(draw.waited) << " s";
        const std::vector<SquidVisit> visits = proxy.visits_once_logged(c.round_trips);
        EXPECT_EQ(visits.size(), c.round_trips) << described(visits);
        expect_no_secret(draw);
    }
}

// A proxy that asks Negotiate of a session whose ticket must first get one
// for the proxy from a KDC that never answers: the draw has sent the service
// nothing, and ends at the lookup's bound, not after Kerberos' own retries of
// near half a minute, with a line that names the KDC.
TEST(ProxySignInLines, SayTheKdcGaveNoAnswerWithinTheLookupLimit) {
    const SquidProxy proxy(squid_for({SquidScheme::negotiate}));
    TestHttpsServer server;
    server.handle(scripted_good_service());
    const server::TemporaryDirectory session("sorafuda-session");
    // The ticket of the session's sign-in, got while the KDC answered.
    const std::filesystem::path cache = session.path() / "ccache";
    realm().sign_in(KerberosRealm::REALM, cache);
    std::vector<std::string> environment =
        naming(proxy, Named::by_https_proxy, "", "", session.path());
    environment.insert(environment.end(), {"KRB5_CONFIG=" + realm().silent_config().string(),
                                           "KRB5CCNAME=FILE:" + cache.string()});
    const SilentKdc& kdc = realm().silent_kdc();
    const std::size_t seen = kdc.requests();

    const Draw draw = draw_with(server, environment);

    ASSERT_GT(kdc.requests(), seen) << "the service ticket was not asked for: " << draw.written;
    EXPECT_EQ(draw.exit_code, 1) << draw.written;
    expect_lines(
        draw.lines,
        {"OTP取得失敗: through the proxy " + proxy.url() +
         ": the proxy asks for a Kerberos sign-in, and the Kerberos KDC gave no answer "
         "within " +
         std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(limits::PROXY_LOOKUP_LIMIT).count()) +
         " seconds"},
        "a silent KDC");
    EXPECT_TRUE(server.requests().empty());
    // From the KDC's first request: the question was asked just before it.
    const Clock::duration after_request = draw.ended - kdc.arrival(seen);
    EXPECT_GT(after_request, limits::PROXY_LOOKUP_LIMIT - 1s) << seconds(after_request) << " s";
    EXPECT_LT(after_request, limits::PROXY_LOOKUP_LIMIT + 2s) << seconds(after_request) << " s";
    std::printf("first KDC request to the draw's end: %.2f s\n", seconds(after_request));
    expect_no_secret(draw);
}

}  // namespace
}  // namespace sorafuda::testing
