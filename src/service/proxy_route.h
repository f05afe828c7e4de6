#pragma once

#include "src/service/draw_deadline.h"

#include <curl/curl.h>

#include <string>

namespace sorafuda {

// How one try of a request signs in to its proxy: the schemes libcurl may
// answer in, and whether it signs in with the session's own Kerberos ticket
// rather than the route's user name and password. Unless told otherwise it is
// as libcurl signs in: Basic sent up front when the route carries
// credentials, nothing when it carries none, so that a proxy that is open or
// asks for Basic costs no round trip more than it ever did.
struct ProxySignIn {
    unsigned long schemes = CURLAUTH_BASIC;
    bool with_ticket = false;
    // Whether this try follows one the proxy refused: a request tries twice
    // at most, so that a sign-in costs it one round trip to the proxy more
    // than the scheme itself needs, and no more.
    bool second_try = false;
};

// How one draw's requests reach the service, as the desktop's proxy settings
// say.
struct ProxyRoute {
    enum class Way {
        // libcurl reads the environment itself: for what libproxy 0.4 does
        // not read (all_proxy), and when libproxy cannot be set up.
        libcurl_decides,
        direct,
        // Through `proxy`, with `user` and `password` if it asks for them.
        through_proxy,
        // The settings name a route that cannot be taken, or give none in
        // time: the request fails, for `reason`, rather than go around them.
        refused,
    };
    Way way = Way::direct;
    // The proxy's address without credentials, for libcurl and for a failure's
    // text.
    std::string proxy;
    // Credentials the proxy's address carried, handed to libcurl apart from
    // it so that no text libcurl writes can hold them.
    std::string user;
    std::string password;
    std::string reason;
    // How the draw's next request signs in first: once a proxy has let one
    // through in a scheme of its own asking, the later requests of the draw
    // start in it. It is the draw's alone, as the route is: the next draw
    // asks the desktop anew and starts as libcurl does.
    ProxySignIn sign_in;
};

// The route the desktop's proxy settings name for the fortune service at
// `service_url`: the environment's https_proxy and no_proxy, or the desktop's
// own settings (GNOME's, KDE's, a PAC file) when the session is one. Asked of
// sorafuda-proxy-lookup for the service's origin (scheme, host and port), as
// browsers show a PAC script an https address: the path is the service's own
// business, and no PAC decides by it. So every request of a draw has the same
// route, and a draw asks once and hands it to each of them. Waits for the
// answer while the lookup is at work, up to the request limit, and no longer
// than its idle limit while it is stuck (src/core/limits.h), nor once the
// draw of `deadline` is closed. Callable from any thread.
ProxyRoute proxy_route(const std::string& service_url, const DrawDeadline& deadline);

// Starts the lookup for the service at `service_url` ahead of the first draw,
// without waiting for it (see proxy_lookup_process.h), at the priority of the
// calling thread.
void start_route_lookup(const std::string& service_url);

}  // namespace sorafuda
