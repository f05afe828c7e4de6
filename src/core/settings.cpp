#include "src/core/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>

#ifndef SORAFUDA_DEFAULT_API_BASE
#error "the build must define SORAFUDA_DEFAULT_API_BASE"
#endif

namespace sorafuda {

namespace {

bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool is_address_literal_character(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

// Takes a host name or IPv4 address, or an IPv6 address in brackets, off the
// front of `rest`; false when there is none.
bool take_host(std::string_view& rest) {
    std::size_t end = 0;
    if (rest.starts_with('[')) {
        end = rest.find(']');
        if (end == std::string_view::npos || end == 1 ||
            !std::all_of(rest.begin() + 1, rest.begin() + end, is_address_literal_character)) {
            return false;
        }
        ++end;
    } else {
        while (end < rest.size() && is_host_character(rest[end])) {
            ++end;
        }
        if (end == 0) {
            return false;
        }
    }
    rest.remove_prefix(end);
    return true;
}

// Takes ":PORT" off the front of `rest` when it is there; false when what follows
// the colon is not a port from 1 to 65535.
bool take_port(std::string_view& rest) {
    if (!rest.starts_with(':')) {
        return true;
    }
    rest.remove_prefix(1);
    constexpr unsigned LAST_PORT = 65535;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    const auto digits = static_cast<std::size_t>(end - rest.data());
    if (error != std::errc{} || digits == 0 || digits > 5 || port == 0 || port > LAST_PORT) {
        return false;
    }
    rest.remove_prefix(digits);
    return true;
}

std::optional<std::string> ca_bundle_problem(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "cannot be read";
    }
    std::string content;
    try {
        content.assign(std::istreambuf_iterator<char>(file), {});
    } catch (const std::ios_base::failure&) {
        // libstdc++'s file buffer throws when a read fails, as it does for a
        // directory, which opens like a file.
        return "cannot be read";
    }
    if (content.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return "holds no PEM certificate";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> api_base_problem(std::string_view address) {
    // Checked by hand rather than by libcurl's parser, so that start-up does not
    // load libcurl: the program loads it only once its window is up. The form is
    // narrow on purpose, so that whatever passes reads the same to libcurl. A
    // name outside ASCII is written in its xn-- form.
    constexpr std::string_view SCHEME = "https://";
    std::string_view rest = address;
    const bool https =
        rest.size() >= SCHEME.size() &&
        std::equal(SCHEME.begin(), SCHEME.end(), rest.begin(), [](char lower, char c) {
            return std::tolower(static_cast<unsigned char>(c)) == lower;
        });
    if (https) {
        rest.remove_prefix(SCHEME.size());
    }
    if (!https || !take_host(rest) || !take_port(rest) || !rest.empty()) {
        return std::string(
            "must be an absolute https:// address of a host and an optional port, "
            "with no path, query, fragment, credentials or trailing slash");
    }
    return std::nullopt;
}

std::variant<Settings, std::string> read_settings(const EnvironmentLookup& lookup) {
    Settings settings{SORAFUDA_DEFAULT_API_BASE, {}};
    // An empty variable counts as unset, as a shell user who writes VAR= expects.
    if (auto base = lookup(API_BASE_VARIABLE); base && !base->empty()) {
        settings.api_base = *base;
    }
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

}  // namespace sorafuda
