/*
 * Runs the built server as a child process and judges it from outside: by its output, its exit
 * status and the files it leaves. The main test waits for the ready line, takes port and CA path
 * from it, makes a verified request and then stops the server with a signal. The others cover the
 * help text and two ways of failing at the start.
 */
#include "server/fortune_service/server_options.h"
#include "server/ready_line/ready_line.h"
#include "server/throwaway_ca/temporary_directory.h"
#include "tests/server/support/verified_client.h"
#include "tests/support/child_process.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using sorafuda::server::TemporaryDirectory;
using sorafuda::testing::ChildProcess;

constexpr const char* SERVER = SORAFUDA_FORTUNE_SERVER;

TEST(ServerExecutable, ServesOverTlsAndStopsCleanlyOnASignal) {
    struct Case {
        const char* what;
        int signal;
        bool own_tls_dir;
    };
    const Case cases[] = {
        {"SIGTERM, certificate in --tls-dir", SIGTERM, true},
        {"SIGINT, certificate in a directory of its own", SIGINT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case and declared before the server, so it outlives the child process
        // object.
        const TemporaryDirectory tmp{"sorafuda-test"};
        const auto tls_dir = tmp.path() / "tls";
        // Port 0 lets the system choose a free port; the real number is known only from the ready
        // line.
        std::vector<std::string> argv{SERVER, "--port", "0"};
        if (c.own_tls_dir) {
            argv.insert(argv.end(), {"--tls-dir", tls_dir.string()});
        }
        // TMPDIR points into the test's directory, so a directory the server makes for itself can
        // be found and checked there.
        ChildProcess server(argv, {"TMPDIR=" + tmp.path().string()}, /*capture_stderr=*/false);

        const std::optional<std::string> line = server.read_line(sorafuda::testing::READY_TIMEOUT);
        EXPECT_TRUE(line) << "no ready line";
        const auto ready = line ? sorafuda::server::parse_ready_line(*line) : std::nullopt;
        EXPECT_TRUE(ready) << line.value_or("");
        // Without a port there is nothing to connect to; the other signal's case still runs.
        if (!ready) {
            continue;
        }
        EXPECT_EQ(ready->host, "127.0.0.1");
        const int port = ready->port;
        const std::filesystem::path ca = ready->ca;
        if (c.own_tls_dir) {
            EXPECT_EQ(ca, tls_dir / "ca.pem");
        } else {
            // The expected path is TMPDIR, then a directory starting with "sorafuda-fortune-",
            // then the CA file, so two steps up lead back to `tmp`.
            EXPECT_EQ(ca.parent_path().parent_path(), tmp.path());
            EXPECT_EQ(ca.parent_path().filename().string().rfind("sorafuda-fortune-", 0), 0u);
        }

        {
            // The client is a temporary, gone at the end of this statement, so its connection is
            // closed before the signal is sent.
            const httplib::Result result =
                sorafuda::testing::verified_client(port, ca)->Get("/api/v2/omikuji");
            EXPECT_TRUE(result) << httplib::to_string(result.error());
            if (result) {
                EXPECT_EQ(result->status, 200);
                EXPECT_TRUE(nlohmann::json::parse(result->body, nullptr, false).contains("result"));
            }
        }

        server.send_signal(c.signal);
        // The server has to catch the signal and exit with 0 by itself within five seconds.
        EXPECT_EQ(server.wait(5s), std::optional<int>(0));
        EXPECT_EQ(std::filesystem::exists(ca), c.own_tls_dir)
            << "a directory the server made for itself goes when it does; a given one stays";
    }
}

TEST(ServerExecutable, HelpExitsZeroAndUnknownFlagsExitTwo) {
    ChildProcess help({SERVER, "--help"}, {}, /*capture_stderr=*/true);
    const std::string text = help.read_stdout(5s);
    EXPECT_EQ(help.wait(5s), std::optional<int>(0));
    // The flags come from the parser's own list, so a flag added there without a word in the help
    // text fails here.
    for (const std::string_view flag : sorafuda::server::flag_names()) {
        EXPECT_NE(text.find(flag), std::string::npos) << flag;
    }

    ChildProcess bogus({SERVER, "--port", "0", "--bogus"}, {}, /*capture_stderr=*/true);
    const std::string complaint = bogus.read_stderr(5s);
    EXPECT_EQ(bogus.wait(5s), std::optional<int>(2));
    EXPECT_NE(complaint.find("--bogus"), std::string::npos) << complaint;
    // Nothing on stdout means no ready line, so a script waiting for one is not misled by a server
    // that refused its flags.
    EXPECT_EQ(bogus.read_stdout(1s), "");
}

TEST(ServerExecutable, UnusableCertificateIsAFailureNotAHang) {
    const TemporaryDirectory tmp{"sorafuda-test"};
    const auto missing = (tmp.path() / "missing.pem").string();
    ChildProcess server({SERVER, "--port", "0", "--cert", missing, "--key", missing}, {},
                        /*capture_stderr=*/true);
    // Status 1 is a failure to start, kept apart from the 2 for a wrong command line. The message
    // must name the file that could not be used.
    EXPECT_EQ(server.wait(5s), std::optional<int>(1));
    EXPECT_NE(server.read_stderr(1s).find("missing.pem"), std::string::npos);
}

}  // namespace
