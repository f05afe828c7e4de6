// Holds a local fortune service for scripts/bench, started the one way the tests start it
// (LocalServiceChild: a free loopback port, a temporary directory of its own, its ready line
// read by the service's own parser): prints the address it listens on and the CA to trust, a
// line each, then keeps it until asked to stop (SIGTERM or SIGINT), and stops it too. Exits 1,
// saying why, when the service does not become ready.
//
//   sorafuda_hold_local_service SERVICE [OPTION...]

#include "tests/support/local_service_child.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVICE [OPTION...]\n", argv[0]);
        return 2;
    }
    // Blocked before the service starts, so that a stop asked for at once is not lost; the
    // service itself starts with them unblocked.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    try {
        sorafuda::testing::LocalServiceChild service(argv[1], {argv + 2, argv + argc});
        std::cout << service.address() << '\n' << service.ca().string() << std::endl;
        int signal = 0;
        ::sigwait(&stop, &signal);
        service.process().send_signal(SIGTERM);
        service.process().wait(std::chrono::seconds(5));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sorafuda_hold_local_service: %s\n", error.what());
        return 1;
    }
    return 0;
}
