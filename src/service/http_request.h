#pragma once

#include "src/service/draw_deadline.h"
#include "src/service/proxy_route.h"

#include <string>
#include <string_view>

namespace sorafuda {

// How one request ended: with a final status and the whole body, or with the
// text of what went wrong on the way (connection, TLS, time limit, size).
struct HttpOutcome {
    bool completed = false;
    long status = 0;
    std::string body;
    std::string error;
};

// One blocking request to API_BASE + `path` on a connection of its own, with
// redirects followed, by `route`, the draw's (service/proxy_route.h), which
// keeps how its proxy let the request in for the draw's next, TLS verified end to end
// against CA_BUNDLE or the system store, and the bounds of core/limits.h and the request limit
// fixed at start-up. Given up, with its line, once the draw of `deadline` is closed, unless it
// has reached the service. A non-empty `json_body` makes it a POST of that body as
// application/json, otherwise a GET.
HttpOutcome http_request(ProxyRoute& route, const DrawDeadline& deadline, std::string_view path,
                         std::string_view json_body = {});

}  // namespace sorafuda
