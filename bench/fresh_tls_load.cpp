// Requests per second and latency of HTTPS servers when every request comes on a fresh TLS
// connection, with a fixed number of clients each sending its next request as soon as its last
// one is answered. Servers are measured in turn, round by round, at each number of clients, so
// a change in how busy the machine is falls on all of them alike.
//
//   sorafuda_fresh_tls_load [--nagle] ROUNDS SECONDS CA PATH CLIENTS,... NAME=PORT...
//
// The first NAME is the one measured; each other is a floor it is compared with. Clients set
// TCP_NODELAY, as libcurl does, unless --nagle leaves it off, as a plain socket does.

#include "bench/bench_report.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace sorafuda::bench;

// The goals for the service against nginx.
constexpr double MIN_RATE_RATIO = 1.0;
constexpr double MAX_P99_RATIO = 2.0;

struct Target {
    std::string name;
    int port;
};

struct Sample {
    double per_second = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    long failures = 0;
};

// One request on a fresh connection: connect, full handshake verifying the certificate, GET,
// read up to the end of the body. Its latency in ms, or a negative number when it failed.
double one_request(SSL_CTX* tls, int port, const std::string& request, bool no_delay) {
    const auto started = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if (no_delay) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    SSL* ssl = SSL_new(tls);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, fd);
    ok = ok && SSL_connect(ssl) == 1 &&
         SSL_write(ssl, request.data(), static_cast<int>(request.size())) ==
             static_cast<int>(request.size());
    std::string reply;
    std::size_t expected = std::string::npos;
    char chunk[4096];
    while (ok && reply.size() < expected) {
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        reply.append(chunk, static_cast<std::size_t>(n));
        const auto head_end = reply.find("\r\n\r\n");
        if (expected == std::string::npos && head_end != std::string::npos) {
            std::string head = reply.substr(0, head_end);
            std::transform(head.begin(), head.end(), head.begin(), ::tolower);
            const auto length = head.find("content-length:");
            if (length != std::string::npos) {
                expected = head_end + 4 + std::stoul(head.substr(length + 15));
            }
        }
    }
    ok = ok && reply.rfind("HTTP/1.1 200 ", 0) == 0 && reply.size() >= expected;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    SSL_free(ssl);
    ::close(fd);
    return ok ? ms : -1.0;
}

Sample measure(SSL_CTX* tls, int port, const std::string& request, bool no_delay, int clients,
               double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            while (Clock::now() < until) {
                const double ms = one_request(tls, port, request, no_delay);
                if (ms < 0) {
                    ++failures;
                } else {
                    latencies[static_cast<std::size_t>(c)].push_back(ms);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (const auto& l : latencies) {
        all.insert(all.end(), l.begin(), l.end());
    }
    std::sort(all.begin(), all.end());
    Sample sample;
    sample.failures = failures;
    if (!all.empty()) {
        sample.per_second = static_cast<double>(all.size()) / elapsed;
        sample.p50_ms = all[all.size() / 2];
        sample.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return sample;
}

}  // namespace

int main(int argc, char** argv) {
    const bool no_delay = !(argc > 1 && std::string(argv[1]) == "--nagle");
    if (!no_delay) {
        --argc;
        ++argv;
    }
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s [--nagle] ROUNDS SECONDS CA PATH CLIENTS,... NAME=PORT...\n",
                     argv[0]);
        return 2;
    }
    const std::string socket_kind = no_delay ? "" : ", Nagle on";
    const int rounds = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    const std::string ca = argv[3];
    const std::string request =
        std::string("GET ") + argv[4] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::vector<int> client_counts;
    std::stringstream counts(argv[5]);
    for (std::string count; std::getline(counts, count, ',');) {
        client_counts.push_back(std::stoi(count));
    }
    std::vector<Target> targets;
    for (int i = 6; i < argc; ++i) {
        const std::string arg = argv[i];
        targets.push_back({arg.substr(0, arg.find('=')), std::stoi(arg.substr(arg.find('=') + 1))});
    }

    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(SSL_CTX_new(TLS_client_method()),
                                                                &SSL_CTX_free);
    if (SSL_CTX_load_verify_locations(tls.get(), ca.c_str(), nullptr) != 1) {
        std::fprintf(stderr, "cannot load %s\n", ca.c_str());
        return 1;
    }
    SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, nullptr);

    for (const int clients : client_counts) {
        // rate[t][round], p99[t][round]
        std::vector<std::vector<double>> rate(targets.size()), p99(targets.size());
        long failures = 0;
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < targets.size(); ++k) {
                // A different one starts each round.
                const std::size_t t = (k + static_cast<std::size_t>(round)) % targets.size();
                const Sample s =
                    measure(tls.get(), targets[t].port, request, no_delay, clients, seconds);
                rate[t].push_back(s.per_second);
                p99[t].push_back(s.p99_ms);
                failures += s.failures;
                std::printf(
                    "%s, %d clients, round %d: %.0f req/s, p50 %.2f ms, p99 %.2f ms, %ld failed\n",
                    targets[t].name.c_str(), clients, round + 1, s.per_second, s.p50_ms, s.p99_ms,
                    s.failures);
                std::fflush(stdout);
            }
        }
        for (std::size_t floor = 1; floor < targets.size(); ++floor) {
            const double rate_ratio = paired_ratio(rate[0], rate[floor]);
            const double p99_ratio = paired_ratio(p99[0], p99[floor]);
            const std::string vs = socket_kind + " (vs " + targets[floor].name + ")";
            print_row("fresh-TLS requests/s, " + std::to_string(clients) + " clients" + vs,
                      fixed(median(rate[0]), 0), fixed(median(rate[floor]), 0),
                      fixed(rate_ratio, 3) + "x", ">= " + fixed(MIN_RATE_RATIO, 2) + "x",
                      verdict(rate_ratio >= MIN_RATE_RATIO && failures == 0));
            print_row("fresh-TLS p99 latency, ms, " + std::to_string(clients) + " clients" + vs,
                      fixed(median(p99[0]), 2), fixed(median(p99[floor]), 2),
                      fixed(p99_ratio, 3) + "x", "<= " + fixed(MAX_P99_RATIO, 1) + "x",
                      verdict(p99_ratio <= MAX_P99_RATIO && failures == 0));
        }
    }
    return 0;
}
