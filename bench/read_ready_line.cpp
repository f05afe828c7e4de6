// Reads the local fortune service's ready line from standard input and prints the address
// and the CA path it gives, a line each, for scripts/bench to start the service with. Exits
// 1, saying why, when the service ends first or says something else.

#include "server/ready_line/ready_line.h"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::fprintf(stderr, "the local fortune service ended before it was ready\n");
        return 1;
    }
    const auto ready = sorafuda::server::parse_ready_line(line);
    if (!ready) {
        std::fprintf(stderr, "the local fortune service said \"%s\", not where it listens\n",
                     line.c_str());
        return 1;
    }
    std::cout << ready->address() << '\n' << ready->ca << '\n';
    return 0;
}
