// Draws through the client library, loaded as the program loads it, with the
// settings and the proxy of the environment it is started in: the proxy tests
// start it so that each run has an environment of its own.
//
//   sorafuda_draw_once [DRAWS] [prepared] [limit=SECONDS] [starved-lookup=CPU]
//
// draws DRAWS times (once by default), one after another. With `prepared` it
// first readies the client as the window does once it is up: the library
// loaded and prepared, then the proxy lookup started. `limit=` shortens the
// request limit from its shipped value, as the tests of other bounds do.
// `starved-lookup=` starts the lookup so from a thread at nice 19 pinned to
// processor CPU, which the lookup program takes for its life, while the draws
// themselves run as usual. It writes only what the client writes, and ends
// with 0 when every draw gave a reply.
#include "src/core/client_loader.h"
#include "src/core/startup_values.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
    if (!sorafuda::fix_startup_values_from_environment("draw-once")) {
        return 2;
    }
    const int draws = argc > 1 ? std::stoi(argv[1]) : 1;
    bool prepared = false;
    std::optional<int> starved_cpu;
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        constexpr std::string_view LIMIT = "limit=";
        constexpr std::string_view STARVED = "starved-lookup=";
        prepared = prepared || option == "prepared";
        if (option.substr(0, STARVED.size()) == STARVED) {
            starved_cpu = std::stoi(std::string(option.substr(STARVED.size())));
        }
        if (option.substr(0, LIMIT.size()) == LIMIT) {
            sorafuda::fix_startup_values(
                {{std::string(sorafuda::API_BASE), std::string(sorafuda::CA_BUNDLE)},
                 std::string(sorafuda::USER_ID),
                 std::chrono::seconds(std::stoi(std::string(option.substr(LIMIT.size()))))});
        }
    }
    if (starved_cpu && sorafuda::prepare_client()) {
        // A process takes the priority and processors of the thread that
        // starts it.
        std::thread([cpu = *starved_cpu] {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0 ||
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19) != 0) {
                std::exit(3);
            }
            sorafuda::start_route_lookup();
        }).join();
    } else if (prepared && sorafuda::prepare_client()) {
        sorafuda::start_route_lookup();
    }
    bool all_replied = true;
    for (int i = 0; i < draws; ++i) {
        all_replied = sorafuda::lazy_fetch_omikuji() && all_replied;
    }
    return all_replied ? 0 : 1;
}
