#include "src/service/proxy_sign_in.h"

#include "src/core/limits.h"
#include "src/core/startup_values.h"
#include "src/proxy_lookup/lookup_protocol.h"
#include "src/service/libcurl_owned.h"
#include "src/service/proxy_lookup_process.h"

#include <strings.h>

#include <optional>
#include <string_view>
#include <vector>

namespace sorafuda {

namespace {

struct Scheme {
    const char* name;
    unsigned long bit;
};

// The schemes libcurl signs in with, the strongest first, as libcurl itself
// ranks them.
constexpr Scheme NEGOTIATE{"Negotiate", CURLAUTH_NEGOTIATE};
constexpr Scheme PASSWORD_SCHEMES[] = {
    {"NTLM", CURLAUTH_NTLM}, {"Digest", CURLAUTH_DIGEST}, {"Basic", CURLAUTH_BASIC}};

// Whether the libcurl this process runs with can sign in by `scheme`, as it
// says of itself: a build may leave out NTLM, and Negotiate needs GSS-API.
bool libcurl_offers(const Scheme& scheme) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const int features = info != nullptr ? info->features : 0;
    switch (scheme.bit) {
        case CURLAUTH_NTLM:
            return (features & CURL_VERSION_NTLM) != 0;
        case CURLAUTH_NEGOTIATE:
            return (features & CURL_VERSION_SPNEGO) != 0 && (features & CURL_VERSION_GSSAPI) != 0;
        default:
            return true;
    }
}

// The name of each scheme the proxy's refusal offers, as it writes it, from
// the Proxy-Authenticate lines of its reply to the CONNECT. libcurl's own
// account (CURLINFO_PROXYAUTH_AVAIL) holds only the schemes it was built to
// do, and the line must name the one it cannot.
std::vector<std::string> offered_schemes(CURL* curl) {
    std::vector<std::string> names;
    curl_header* header = nullptr;
    for (size_t index = 0; curl_easy_header(curl, "Proxy-Authenticate", index, CURLH_CONNECT, -1,
                                            &header) == CURLHE_OK;
         ++index) {
        const std::string_view value = header->value;
        const std::string_view name = value.substr(0, value.find_first_of(" \t,"));
        if (!name.empty()) {
            names.emplace_back(name);
        }
        if (index + 1 >= header->amount) {
            break;
        }
    }
    return names;
}

bool offers(const std::vector<std::string>& names, const Scheme& scheme) {
    for (const std::string& name : names) {
        if (strcasecmp(name.c_str(), scheme.name) == 0) {
            return true;
        }
    }
    return false;
}

std::string proxy_host(const ProxyRoute& route) {
    const OwnedUrl url = parsed_url(route.proxy.c_str());
    return url ? url_part(url.get(), CURLUPART_HOST) : std::string();
}

ProxySignIn second_try(const Scheme& scheme, bool with_ticket) {
    return {.schemes = scheme.bit, .with_ticket = with_ticket, .second_try = true};
}

const std::string ASKS_KERBEROS(proxy_lookup::ASKS_FOR_KERBEROS);

// Whether this session's ticket can sign in to the proxy of `route`: nothing
// when it can, and otherwise why not. The second of the pair says the draw
// must end with that line rather than try a password: the check could not be
// made, and a route that cannot be weighed is not taken.
std::pair<std::optional<std::string>, bool> weigh_ticket(const ProxyRoute& route,
                                                         const DrawDeadline& deadline) {
    const LookupLimits limits{limits::PROXY_LOOKUP_LIMIT, REQUEST_TIME_LIMIT};
    LookupAnswer answer = check_proxy_ticket(proxy_host(route), limits, deadline);
    switch (answer.outcome) {
        case LookupAnswer::Outcome::answered:
            if (answer.text.empty()) {
                return {std::nullopt, false};
            }
            return {std::move(answer.text), false};
        case LookupAnswer::Outcome::cannot_run:
            return {std::move(answer.text), true};
        case LookupAnswer::Outcome::idle_too_long:
            // Asleep for the idle limit while weighing a ticket is waiting on
            // the realm's KDC: the proxy was reached, and the ticket is here.
            return {
                ASKS_KERBEROS + "the Kerberos KDC gave no answer within " + in_seconds(limits.idle),
                true};
        case LookupAnswer::Outcome::working_too_long:
            return {ASKS_KERBEROS + "the check of this session's Kerberos ticket was still at " +
                        "work after " + in_seconds(limits.whole),
                    true};
        case LookupAnswer::Outcome::ended:
            return {ASKS_KERBEROS +
                        "the check of this session's Kerberos ticket ended before it "
                        "answered",
                    true};
        case LookupAnswer::Outcome::closed:
            // The request says the close in its own words (http_request.cpp).
            return {std::string(), true};
    }
    return {std::nullopt, false};
}

const std::string REFUSED_PASSWORD = "the proxy refused the user name and password set for it";

}  // namespace

void sign_in_to_proxy(CURL* curl, const ProxyRoute& route, const ProxySignIn& sign_in) {
    if (sign_in.with_ticket) {
        // libcurl signs in only when credentials are set at all; these empty
        // ones have it take the session's ticket.
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":");
    } else if (!route.user.empty() || !route.password.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, route.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, route.password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, sign_in.schemes);
}

std::variant<ProxySignIn, std::string> after_proxy_refusal(CURL* curl, const ProxyRoute& route,
                                                           const ProxySignIn& tried,
                                                           const DrawDeadline& deadline) {
    if (tried.second_try) {
        // This try answered in a scheme the proxy asked for.
        return tried.with_ticket ? "the proxy refused this session's Kerberos ticket"
                                 : REFUSED_PASSWORD;
    }
    const std::vector<std::string> offered = offered_schemes(curl);
    const bool has_password = !route.user.empty() || !route.password.empty();
    std::optional<std::string> ticket_problem;
    if (offers(offered, NEGOTIATE) && libcurl_offers(NEGOTIATE)) {
        auto [problem, ends_draw] = weigh_ticket(route, deadline);
        if (ends_draw) {
            return std::move(*problem);
        }
        if (!problem) {
            return second_try(NEGOTIATE, true);
        }
        ticket_problem = std::move(problem);
    }
    bool asks_password = false;
    for (const Scheme& scheme : PASSWORD_SCHEMES) {
        if (!offers(offered, scheme) || !libcurl_offers(scheme)) {
            continue;
        }
        asks_password = true;
        if (has_password) {
            // The first try answered in this very scheme: Basic sent up
            // front, or the scheme an earlier request of the draw went
            // through in.
            if (scheme.bit == tried.schemes) {
                return REFUSED_PASSWORD;
            }
            return second_try(scheme, false);
        }
    }
    if (ticket_problem) {
        return *ticket_problem;
    }
    if (asks_password || offered.empty()) {
        return has_password ? REFUSED_PASSWORD
                            : "the proxy asks for a user name and password, and none is set for it";
    }
    std::string names;
    for (const std::string& name : offered) {
        names += (names.empty() ? "" : " or ") + name;
    }
    return "the proxy asks for a sign-in by " + names +
           ", which this system's libcurl does not offer";
}

}  // namespace sorafuda
