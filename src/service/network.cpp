#include "service/network.h"

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace sorafuda {

NetworkScope::NetworkScope() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fputs("sorafuda: cannot initialise libcurl\n", stderr);
        std::abort();
    }
    // Requests run with CURLOPT_NOSIGNAL, so a peer that closes its socket while
    // TLS writes to it must not kill the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

NetworkScope::~NetworkScope() {
    curl_global_cleanup();
}

}  // namespace sorafuda
