/*
 * Runs libcurl's process-wide setup once and remembers its result.
 */
#include "src/service/libcurl_start.h"

#include <curl/curl.h>

#include <csignal>

namespace sorafuda {

bool start_libcurl() {
    // Concurrent first callers wait here; a failure is kept, not retried.
    static const bool started = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    return started;
}

}  // namespace sorafuda
