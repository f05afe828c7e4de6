#include "server/fortune_service/fortune_server.h"
#include "server/fortune_service/otp_store.h"
#include "server/fortune_service/server_options.h"
#include "server/ready_line/ready_line.h"
#include "server/throwaway_ca/temporary_directory.h"
#include "server/throwaway_ca/throwaway_ca.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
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

int run(const ServerOptions& options) {
    // Blocked before any thread starts, so every thread inherits the mask and the signals
    // reach only the watcher's sigwait. A shell starting us in the background sets SIGINT to
    // "ignore", which would discard it before sigwait could see it.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (const int error = pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    }

    std::optional<sorafuda::server::TemporaryDirectory> temp_dir;
    std::filesystem::path cert;
    std::filesystem::path key;
    std::string ca;
    if (options.cert) {
        cert = *options.cert;
        key = *options.key;
    } else {
        if (!options.tls_dir) {
            temp_dir.emplace("sorafuda-fortune");
        }
        const auto files = sorafuda::server::make_throwaway_certificates(
            options.tls_dir ? *options.tls_dir : temp_dir->path(), THROWAWAY_NAMES);
        cert = files.server_cert;
        key = files.server_key;
        ca = files.ca_cert.string();
    }

    raise_descriptor_limit();
    sorafuda::server::OtpStore otps;
    sorafuda::server::FortuneServer server(
        {.host = options.host,
         .port = options.port,
         .cert = cert,
         .key = key,
         .routes = {.reply_delay = options.reply_delay, .log = {}},
         .limits = options.limits,
         .threads = options.threads},
        otps);

    std::cout << sorafuda::server::format_ready_line(
                     {.host = sorafuda::server::host_for_url(options.host),
                      .port = server.port(),
                      .ca = ca})
              << std::endl;

    std::atomic<bool> run_returned{false};
    std::atomic<bool> signalled{false};
    std::thread watcher([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        if (run_returned) {
            return;
        }
        signalled = true;
        server.stop();
    });

    server.run();
    run_returned = true;
    pthread_kill(watcher.native_handle(), SIGTERM);  // wakes the watcher if no signal came
    watcher.join();

    if (!signalled) {
        std::cerr << PROGRAM << ": the server stopped unexpectedly\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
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
