#pragma once

#include <string>

namespace sorafuda {

// How one request reaches the service, as the desktop's proxy settings say.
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
};

// The route libproxy names for `url`'s origin: the environment's https_proxy
// and no_proxy, or the desktop's own settings (GNOME's, KDE's, a PAC file)
// when the session is one. A PAC script is shown the origin (scheme, host and
// port) and not the path, as browsers show it an https address: the path is
// the service's own business, and no PAC decides by it. Asked of the lookup
// program once per origin and thread, and never for longer than the connect
// limit: a draw's requests run one after another on a thread of the draw's
// own, so the draw waits on that other process once, and the next draw asks
// afresh. Callable from any thread.
ProxyRoute proxy_route(const std::string& url);

// Sets up the lookup for the service's address ahead of the first request,
// without waiting for it (see proxy_lookup_process.h).
void prepare_proxy_route();

}  // namespace sorafuda
