#include "src/service/request_preparation.h"

#include "src/service/libcurl_start.h"
#include "src/service/proxy.h"
#include "src/service/trust_store.h"

namespace sorafuda {

void prepare_requests() {
    // The lookup program starts and sets libproxy up in a process of its own,
    // while the rest is done here.
    prepare_proxy_route();
    if (!start_libcurl()) {
        return;
    }
    // The store is cached for the requests to come; this reference to it goes.
    shared_trust_store();
}

}  // namespace sorafuda
