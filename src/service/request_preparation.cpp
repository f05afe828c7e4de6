#include "src/service/request_preparation.h"

#include "src/service/network.h"

namespace sorafuda {

void prepare_requests() {
    if (!network_ready()) {
        return;
    }
    // The store is cached for the requests to come; this reference to it goes.
    trusted_certificates();
    // The proxy lookup's set-up belongs here too once it is made for the whole
    // process: today each thread that asks makes its own (src/service/proxy.cpp),
    // and one made on this thread would serve no draw.
}

}  // namespace sorafuda
