#pragma once

#include "src/service/draw_deadline.h"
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
// before Negotiate is chosen (proxy_lookup/proxy_ticket.h), because libcurl,
// once it has chosen Negotiate, fails rather than fall back to a scheme the
// user name and password would have answered. It is weighed by the proxy
// lookup program, for the draw of `deadline`, since it may wait on the realm's
// KDC (proxy_lookup_process.h); a draw closed meanwhile gets an empty line,
// and the request says the close.
std::variant<ProxySignIn, std::string> after_proxy_refusal(CURL* curl, const ProxyRoute& route,
                                                           const ProxySignIn& tried,
                                                           const DrawDeadline& deadline);

}  // namespace sorafuda
