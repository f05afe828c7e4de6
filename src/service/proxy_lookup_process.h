#pragma once

#include <chrono>
#include <string>

namespace sorafuda {

// libproxy's answer for one address, asked of sorafuda-proxy-lookup: the
// program is started on the first question and kept for the life of the
// process, so that libproxy's modules and the settings they read are set up
// once. A question it does not answer in time ends it; the next one starts it
// anew.
struct LookupAnswer {
    enum class Outcome {
        // `route` is libproxy's first route, or empty when libproxy could not
        // be set up.
        answered,
        // The program cannot be started.
        no_program,
        // No answer within the limit: libproxy is still fetching or running a
        // PAC file.
        too_slow,
        // The program ended before it answered.
        ended,
    };
    Outcome outcome;
    std::string route;
};

// Asks for the route of `url`, waiting at most `limit`. Callable from any
// thread; questions are answered one at a time.
LookupAnswer look_up_route(const std::string& url, std::chrono::milliseconds limit);

// Starts the program, if it is not running, ahead of the first question; it
// looks up `warm_up_url` unasked, so that libproxy's set-up is paid before
// the first request. Returns at once.
void start_proxy_lookup(const std::string& warm_up_url);

}  // namespace sorafuda
