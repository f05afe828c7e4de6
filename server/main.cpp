#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>

#include "otp_store.h"
#include "routes.h"
#include "server_options.h"
#include "temporary_directory.h"
#include "throwaway_ca.h"

namespace {

using sorafuda::server::ServerOptions;

constexpr std::string_view kProgram = "sorafuda-fortune-server";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The names a local client may use to reach a loopback service.
const std::vector<std::string> kThrowawayNames{"localhost", "127.0.0.1", "::1"};

std::string url_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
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
        const auto files = sorafuda::tls::make_throwaway_certificates(
            options.tls_dir ? *options.tls_dir : temp_dir->path(), kThrowawayNames);
        cert = files.server_cert;
        key = files.server_key;
        ca = files.ca_cert.string();
    }

    httplib::SSLServer server(cert.c_str(), key.c_str());
    if (!server.is_valid()) {
        throw std::runtime_error("cannot use certificate " + cert.string() + " with key " +
                                 key.string());
    }
    server.set_keep_alive_timeout(sorafuda::server::kKeepAliveTimeoutSeconds);
    // A reply is a few small writes; with Nagle's algorithm each waits for the
    // client's delayed ACK, some 40 ms on loopback, longer than the rest of a draw.
    server.set_tcp_nodelay(true);
    sorafuda::server::OtpStore otps;
    sorafuda::server::mount_routes(server, otps, {.reply_delay = options.reply_delay, .log = {}});

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port <= 0) {
        throw std::runtime_error("cannot listen on " + url_host(options.host) + ":" +
                                 std::to_string(options.port));
    }

    std::cout << "listening https://" << url_host(options.host) << ':' << port << " ca=" << ca
              << std::endl;

    std::atomic<bool> listen_returned{false};
    std::atomic<bool> signalled{false};
    std::thread watcher([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        if (listen_returned) {
            return;
        }
        signalled = true;
        // stop() does nothing until listen_after_bind has marked the server running, and a
        // signal can land just before that.
        while (!server.is_running() && !listen_returned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server.stop();
    });

    server.listen_after_bind();
    listen_returned = true;
    pthread_kill(watcher.native_handle(), SIGTERM);  // wakes the watcher if no signal came
    watcher.join();

    if (!signalled) {
        std::cerr << kProgram << ": the server stopped unexpectedly\n";
        return kExitFailure;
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
        std::cerr << kProgram << ": " << error->message << "\nTry '" << kProgram << " --help'.\n";
        return kExitUsage;
    }

    try {
        return run(std::get<ServerOptions>(command_line));
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << '\n';
        return kExitFailure;
    }
}
