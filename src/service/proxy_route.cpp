#include "src/service/proxy_route.h"

#include "src/core/limits.h"
#include "src/core/startup_values.h"
#include "src/proxy_lookup/lookup_protocol.h"
#include "src/service/libcurl_owned.h"
#include "src/service/proxy_lookup_process.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace sorafuda {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// libproxy 0.4 reads https_proxy, then http_proxy, with no_proxy, but not
// all_proxy; libcurl reads all_proxy, with no_proxy, when it is given no
// proxy of its own. Only when libproxy found none of its variables does
// all_proxy get its say.
bool only_all_proxy_set() {
    return (set("all_proxy") || set("ALL_PROXY")) && !set("https_proxy") && !set("HTTPS_PROXY") &&
           !set("http_proxy") && !set("HTTP_PROXY");
}

ProxyRoute going(ProxyRoute::Way way) {
    ProxyRoute route;
    route.way = way;
    return route;
}

ProxyRoute refused(std::string reason) {
    ProxyRoute route = going(ProxyRoute::Way::refused);
    route.reason = std::move(reason);
    return route;
}

// Splits the credentials off a proxy's address; libcurl's own URL parser
// knows every form the address can take (IPv6 literals, escaped characters).
ProxyRoute route_through(const char* proxy) {
    const ProxyRoute unreadable = refused("the desktop names a proxy whose address cannot be read");
    const OwnedUrl url = parsed_url(proxy);
    if (!url) {
        return unreadable;
    }
    ProxyRoute route;
    route.way = ProxyRoute::Way::through_proxy;
    route.user = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
    route.password = url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
    const std::string host = url_part(url.get(), CURLUPART_HOST);
    const std::string port = url_part(url.get(), CURLUPART_PORT);
    if (scheme.empty() || host.empty()) {
        return unreadable;
    }
    route.proxy = scheme + "://" + host + (port.empty() ? "" : ":" + port);
    return route;
}

// The address with its path, query, fragment and credentials taken away;
// nothing when it cannot be read, and then it is asked about whole.
std::string origin_of(const std::string& url) {
    const OwnedUrl parsed = parsed_url(url.c_str());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK) {
        return {};
    }
    curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    return url_part(parsed.get(), CURLUPART_URL);
}

ProxyRoute looked_up_route(const std::string& url, const DrawDeadline& deadline) {
    const LookupLimits limits{limits::PROXY_LOOKUP_LIMIT, REQUEST_TIME_LIMIT};
    LookupAnswer answer = look_up_route(url, limits, deadline);
    switch (answer.outcome) {
        case LookupAnswer::Outcome::cannot_run:
            // Going direct, or leaving it to libcurl, would send the draw
            // around a proxy the desktop may name.
            return refused(std::move(answer.text));
        case LookupAnswer::Outcome::idle_too_long:
            return refused("the desktop's proxy lookup gave no answer within " +
                           in_seconds(limits.idle));
        case LookupAnswer::Outcome::working_too_long:
            return refused("the desktop's proxy lookup was still at work after " +
                           in_seconds(limits.whole));
        case LookupAnswer::Outcome::ended:
            return refused("the desktop's proxy lookup ended before it answered");
        case LookupAnswer::Outcome::closed:
            return refused("the desktop's proxy lookup was given up as the program closed");
        case LookupAnswer::Outcome::answered:
            break;
    }
    if (answer.text == proxy_lookup::NO_LIBPROXY) {
        return going(ProxyRoute::Way::libcurl_decides);
    }
    if (answer.text == proxy_lookup::DIRECT) {
        return going(only_all_proxy_set() ? ProxyRoute::Way::libcurl_decides
                                          : ProxyRoute::Way::direct);
    }
    return route_through(answer.text.c_str());
}

// The service's origin, or its whole address when that cannot be read.
std::string question_for(const std::string& service_url) {
    std::string origin = origin_of(service_url);
    return origin.empty() ? service_url : origin;
}

}  // namespace

ProxyRoute proxy_route(const std::string& service_url, const DrawDeadline& deadline) {
    return looked_up_route(question_for(service_url), deadline);
}

void start_route_lookup(const std::string& service_url) {
    start_proxy_lookup(question_for(service_url));
}

}  // namespace sorafuda
