// One draw through the client library, loaded as the program loads it, with
// the settings and the proxy of the environment it is started in: the proxy
// tests start it so that each draw has an environment of its own. It writes
// only what the client writes, and ends with 0 when the draw gave a reply.
#include "src/core/client_loader.h"
#include "src/core/startup_values.h"

int main() {
    if (!sorafuda::fix_startup_values_from_environment("draw-once")) {
        return 2;
    }
    return sorafuda::lazy_fetch_omikuji() ? 0 : 1;
}
