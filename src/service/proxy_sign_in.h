#pragma once

#include "src/service/proxy_route.h"

#include <curl/curl.h>

#include <string>
#include <variant>

namespace sorafuda {

// How one try of a request signs in to its proxy: the schemes libcurl may
// answer in, and whether it signs in with the session's own Kerberos ticket
// rather than the route's user name and password.
struct ProxySignIn {
    unsigned long schemes = CURLAUTH_BASIC;
    bool with_ticket = false;
    // Whether this try follows one the proxy refused: a request tries twice
    // at most, so that a sign-in costs it one round trip to the proxy more
    // than the scheme itself needs, and no more.
    bool second_try = false;
};

// The first try through the route's proxy: in the scheme that last signed
// this process in to that proxy as the route's user, and otherwise as libcurl
// signs in unless told otherwise, Basic sent up front when the route carries
// credentials and nothing when it carries none. A proxy that is open or asks
// for Basic then costs no round trip more than it ever did; one that refuses
// that is asked again, in its own scheme, and later requests start in it.
ProxySignIn first_sign_in(const ProxyRoute& route);

// Keeps `signed_in`, a second try the proxy let through, for the first try of
// the requests after it.
void remember_sign_in(const ProxyRoute& route, const ProxySignIn& signed_in);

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
