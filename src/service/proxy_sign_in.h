#pragma once

#include "src/service/proxy_route.h"

#include <curl/curl.h>

#include <string>
#include <variant>

namespace sorafuda {

// Hands `curl` the route's credentials, or the empty ones that have libcurl
// take the session's ticket, and the schemes of `sign_in`.
void sign_in_to_proxy(CURL* curl, const ProxyRoute& route, const ProxySignIn& sign_in);

// After the proxy refused the tunnel of `tried` with 407, by the schemes its
// reply offers: the next try, in the scheme it asks for that this session can
// answer, or why none can, in words a person can act on. A ticket is weighed
// before Negotiate is chosen (proxy_ticket.h), because libcurl, once it has
// chosen Negotiate, fails rather than fall back to a scheme the user name and
// password would have answered.
std::variant<ProxySignIn, std::string> after_proxy_refusal(CURL* curl, const ProxyRoute& route,
                                                           const ProxySignIn& tried);

}  // namespace sorafuda
