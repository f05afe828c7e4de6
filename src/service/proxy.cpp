#include "src/service/proxy.h"

#include <curl/curl.h>
#include <proxy.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace sorafuda {

namespace {

constexpr std::string_view DIRECT = "direct://";

struct FactoryDeleter {
    void operator()(pxProxyFactory* factory) const { px_proxy_factory_free(factory); }
};
struct ProxiesDeleter {
    void operator()(char** proxies) const { px_proxy_factory_free_proxies(proxies); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Making a factory loads libproxy's modules and, in a desktop session, starts
// reading its settings: the cost of a request or more on loopback. A draw runs
// on a thread of its own, so one factory serves the three requests of a draw
// and goes with its thread.
pxProxyFactory* thread_factory() {
    thread_local const std::unique_ptr<pxProxyFactory, FactoryDeleter> factory(
        px_proxy_factory_new());
    return factory.get();
}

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

std::string url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return {};
    }
    const std::unique_ptr<char, CurlTextDeleter> owned(text);
    return text;
}

// Splits the credentials off a proxy's address; libcurl's own URL parser
// knows every form the address can take (IPv6 literals, escaped characters).
ProxyRoute route_through(const char* proxy) {
    const ProxyRoute unreadable{{}, {}, {}, true};
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, proxy, 0) != CURLUE_OK) {
        return unreadable;
    }
    ProxyRoute route;
    char* user = nullptr;
    char* password = nullptr;
    if (curl_url_get(url.get(), CURLUPART_USER, &user, CURLU_URLDECODE) == CURLUE_OK && user) {
        route.user = user;
        curl_free(user);
    }
    if (curl_url_get(url.get(), CURLUPART_PASSWORD, &password, CURLU_URLDECODE) == CURLUE_OK &&
        password) {
        route.password = password;
        curl_free(password);
    }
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

}  // namespace

std::optional<ProxyRoute> proxy_route(const std::string& url) {
    pxProxyFactory* factory = thread_factory();
    if (factory == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<char*, ProxiesDeleter> proxies(
        px_proxy_factory_get_proxies(factory, url.c_str()));
    // libproxy lists what to try in order; libcurl takes one route, the first.
    const char* first = proxies && proxies.get()[0] != nullptr ? proxies.get()[0] : nullptr;
    if (first == nullptr || first == DIRECT) {
        if (only_all_proxy_set()) {
            return std::nullopt;
        }
        return ProxyRoute{};
    }
    return route_through(first);
}

}  // namespace sorafuda
