#pragma once

#include "src/service/draw_deadline.h"

#include <curl/curl.h>

namespace sorafuda {

// How one transfer ended: libcurl's code, or given up.
struct TransferEnd {
    CURLcode code = CURLE_OK;
    // The draw was closed before the transfer reached the service.
    bool given_up = false;
};

// Runs the transfer of `curl`, which keeps its own limits, until it ends, or
// until the draw of `deadline` is closed while `reached_service` is still
// false: then it is given up at once, without waiting for a name lookup in
// flight (the handle must have CURLOPT_QUICK_EXIT). A transfer that has
// reached the service runs to its end, so that the service's view of the
// exchange stays whole, and one asked for after the close does not start.
// The close wakes the wait for the connection as an event, not at the next
// look.
TransferEnd perform_unless_closed(CURL* curl, const bool& reached_service,
                                  const DrawDeadline& deadline);

}  // namespace sorafuda
