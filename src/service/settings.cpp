/*
 * Settles the service address and certificate bundle from environment variables, with a built-in
 * address to fall back on. Reading and checking leave the globals alone: the result is either a
 * complete Settings or one line naming the variable, its value and the problem. Only
 * apply_settings writes API_BASE and CA_BUNDLE, which have no lock, so it must not run while
 * another thread reads them.
 */
#include "service/settings.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#ifndef SORAFUDA_DEFAULT_API_BASE
#error "the build must define SORAFUDA_DEFAULT_API_BASE"
#endif

namespace sorafuda {

std::string API_BASE = SORAFUDA_DEFAULT_API_BASE;
std::string CA_BUNDLE;

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// One part of a parsed address, or nullopt where the address has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    // libcurl allocated the text, so curl_free must release it; the returned string is copied
    // before this owner lets go.
    const std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

// Gives a phrase that read_settings puts after the variable and its quoted path, or nullopt when
// the file will do.
std::optional<std::string> ca_bundle_problem(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "cannot be read";
    }
    const std::string content{std::istreambuf_iterator<char>(file), {}};
    // Looks for the marker alone and parses no certificate; an empty file ends here too.
    if (content.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return "holds no PEM certificate";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> api_base_problem(std::string_view address) {
    constexpr std::string_view rule =
        "must be an absolute https:// address of a host and an optional port, "
        "with no path, query, fragment, credentials or trailing slash";
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        return std::string("cannot be checked: out of memory");
    }
    // A string_view need not end in a null character, which libcurl's parser relies on.
    const std::string text(address);
    // Without flags libcurl guesses no scheme, so a bare "host" fails here and the search for
    // "://" below is not reached.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::string(rule);
    }
    const bool https = url_part(url.get(), CURLUPART_SCHEME) == "https";
    const bool bare =
        url_part(url.get(), CURLUPART_PATH).value_or("/") == "/" &&
        !url_part(url.get(), CURLUPART_QUERY) && !url_part(url.get(), CURLUPART_FRAGMENT) &&
        !url_part(url.get(), CURLUPART_USER) && !url_part(url.get(), CURLUPART_PASSWORD);
    // libcurl reads "https://host" and "https://host/" alike, and requests append
    // their path to the address as it is written.
    const auto path_start = text.find('/', text.find("://") + 3);
    if (!https || !bare || path_start != std::string::npos ||
        url_part(url.get(), CURLUPART_HOST).value_or("").empty()) {
        return std::string(rule);
    }
    return std::nullopt;
}

std::variant<Settings, std::string> read_settings(const EnvironmentLookup& lookup) {
    Settings settings{SORAFUDA_DEFAULT_API_BASE, {}};
    // An empty variable counts as unset, as a shell user who writes VAR= expects.
    if (auto base = lookup(API_BASE_VARIABLE); base && !base->empty()) {
        settings.api_base = *base;
    }
    // The built-in address goes through the same check, and a bad address returns before the
    // bundle is looked up.
    if (auto problem = api_base_problem(settings.api_base)) {
        return std::string(API_BASE_VARIABLE) + " \"" + settings.api_base + "\" " + *problem;
    }
    if (auto bundle = lookup(CA_BUNDLE_VARIABLE); bundle && !bundle->empty()) {
        if (auto problem = ca_bundle_problem(*bundle)) {
            return std::string(CA_BUNDLE_VARIABLE) + " \"" + *bundle + "\" " + *problem +
                   "; it must name a readable PEM file of trusted certificates";
        }
        settings.ca_bundle = *bundle;
    }
    return settings;
}

std::variant<Settings, std::string> read_settings_from_environment() {
    return read_settings([](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name)) {
            // Copied at once, since a later change to the environment may invalidate getenv's
            // pointer.
            return std::string(value);
        }
        return std::nullopt;
    });
}

void apply_settings(const Settings& settings) {
    API_BASE = settings.api_base;
    CA_BUNDLE = settings.ca_bundle;
}

}  // namespace sorafuda
