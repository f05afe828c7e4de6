#pragma once

#include <optional>
#include <string>

namespace sorafuda {

// How one request reaches the service, as the desktop's proxy settings say.
struct ProxyRoute {
    // The proxy's address without credentials, for libcurl and for a failure's
    // text; empty for a direct connection.
    std::string proxy;
    // Credentials the proxy's address carried, handed to libcurl apart from
    // it so that no text libcurl writes can hold them.
    std::string user;
    std::string password;
    // The desktop names a proxy whose address does not read as one: the
    // request fails rather than go around it.
    bool unreadable = false;
};

// The route libproxy names for `url`: the environment's https_proxy and
// no_proxy, or the desktop's own settings (GNOME's, KDE's, a PAC file) when
// the session is one. Asked once per request, since a PAC file may name a
// different proxy for each address. nullopt leaves the choice to libcurl's own
// reading of the environment, for what libproxy 0.4 does not read (all_proxy)
// and for when libproxy cannot be set up. Call it on the worker thread: the
// libproxy state it keeps is the calling thread's own, made on its first call.
std::optional<ProxyRoute> proxy_route(const std::string& url);

}  // namespace sorafuda
