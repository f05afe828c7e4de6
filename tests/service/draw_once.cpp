// Draws through the client library, loaded as the program loads it, with the
// settings and the proxy of the environment it is started in: the proxy tests
// start it so that each run has an environment of its own. With a count, it
// draws that many times, each on a thread of its own that ends with the draw,
// as the window's draws do. It writes only what the client writes, and ends
// with 0 when every draw gave a reply.
#include "src/core/client_loader.h"
#include "src/core/startup_values.h"

#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (!sorafuda::fix_startup_values_from_environment("draw-once")) {
        return 2;
    }
    const int draws = argc > 1 ? std::stoi(argv[1]) : 1;
    bool all_replied = true;
    for (int i = 0; i < draws; ++i) {
        std::thread draw([&] { all_replied = sorafuda::lazy_fetch_omikuji() && all_replied; });
        draw.join();
    }
    return all_replied ? 0 : 1;
}
