/*
 * Runs the HTTPS fortune service from the command line: the arguments become a ServerOptions, a
 * throwaway certificate is made when none was given, and the server then runs until SIGINT or
 * SIGTERM. One ready line on standard output tells the caller the address and the CA file. It is
 * printed only once the server object exists, since that object supplies the port. Messages about
 * failures go to standard error.
 */
#include "server/fortune_service/fortune_server.h"
#include "server/fortune_service/otp_store.h"
#include "server/fortune_service/server_options.h"
#include "server/ready_line/ready_line.h"
#include "server/throwaway_ca/temporary_directory.h"
#include "server/throwaway_ca/throwaway_ca.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using sorafuda::server::ServerOptions;

constexpr std::string_view PROGRAM = "sorafuda-fortune-server";
constexpr int EXIT_USAGE = 2;

// The names a local client may use to reach a loopback service.
const std::vector<std::string> THROWAWAY_NAMES{"localhost", "127.0.0.1", "::1"};

// Each held connection is a descriptor, and the soft limit is often 1024; the hard limit is
// what the administrator meant. Out of descriptors all the same, the server copes (it closes the
// oldest connection), so a failure here only costs headroom.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int run(ServerOptions options) {
    // Declared before the server so that it is destroyed after it: the generated files stay on
    // disk until the server is gone. It stays unset when --cert or --tls-dir was given.
    std::optional<sorafuda::server::TemporaryDirectory> temp_dir;
    std::string ca;
    if (!options.cert) {
        if (!options.tls_dir) {
            temp_dir.emplace("sorafuda-fortune");
        }
        const auto files = sorafuda::server::make_throwaway_certificates(
            options.tls_dir ? *options.tls_dir : temp_dir->path(), THROWAWAY_NAMES);
        // From here on, made files are used just like given ones. Only `ca` differs: it stays
        // empty for a given certificate.
        options.cert = files.server_cert;
        options.key = files.server_key;
        ca = files.ca_cert.string();
    }

    raise_descriptor_limit();
    sorafuda::server::OtpStore otps;
    sorafuda::server::FortuneServer server(options, otps,
                                           {.log = {}, .stop_signals = {SIGINT, SIGTERM}});

    // std::endl flushes, so a parent process reading a pipe sees the line before run() blocks.
    std::cout << sorafuda::server::format_ready_line(
                     {.host = sorafuda::server::host_for_url(options.host),
                      .port = server.port(),
                      .ca = ca})
              << std::endl;

    server.run();
    // A return without a recorded signal counts as a failure, even though nothing was thrown.
    if (server.stopped_by_signal() == 0) {
        std::cerr << PROGRAM << ": the server stopped unexpectedly\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    // argc may be 0; the range is then empty instead of starting past its end.
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command_line = sorafuda::server::parse_command_line(args);

    if (std::holds_alternative<sorafuda::server::HelpRequested>(command_line)) {
        std::cout << sorafuda::server::usage_text();
        return EXIT_SUCCESS;
    }
    if (const auto* error = std::get_if<sorafuda::server::UsageError>(&command_line)) {
        std::cerr << PROGRAM << ": " << error->message << "\nTry '" << PROGRAM << " --help'.\n";
        return EXIT_USAGE;
    }

    try {
        return run(std::get<ServerOptions>(command_line));
    } catch (const std::exception& e) {
        std::cerr << PROGRAM << ": " << e.what() << '\n';
        return EXIT_FAILURE;
    }
}
