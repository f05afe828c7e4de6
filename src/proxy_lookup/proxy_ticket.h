#pragma once

#include <optional>
#include <string>

namespace sorafuda {

// Why the session's Kerberos ticket cannot sign in to the proxy at
// `proxy_host`, in words a person can act on; nothing when it can. Asks the
// GSS-API library for a ticket for the proxy's service, HTTP at its host, as
// libcurl would, from the session's own credential cache (the default one, or
// KRB5CCNAME's): that may ask the realm's KDC, never the proxy. The ticket is
// used where it is; nothing of it leaves this call. Asked in
// sorafuda-proxy-lookup, never in the client: a KDC that does not answer
// holds the call for as long as Kerberos' own retries take, which nothing
// outside MIT Kerberos can shorten or cancel.
std::optional<std::string> proxy_ticket_problem(const std::string& proxy_host);

}  // namespace sorafuda
