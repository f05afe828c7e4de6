#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorafuda {

// The identifier under which the OTP service knows this program.
inline constexpr std::string_view APP_NAME = "sorafuda_app";

// Where the fortune service is and which certificates to trust for it. Fixed
// once at start-up, before the first request, and never changed after, so
// worker threads read them without a lock.
extern std::string API_BASE;
// A PEM file of the certificates trusted instead of the system's; empty for the
// system trust store.
extern std::string CA_BUNDLE;

inline constexpr const char* API_BASE_VARIABLE = "SORAFUDA_API_BASE";
inline constexpr const char* CA_BUNDLE_VARIABLE = "SORAFUDA_CA_BUNDLE";

struct Settings {
    std::string api_base;
    std::string ca_bundle;
};

// Reads a variable of the environment; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The settings from `lookup`, falling back to the built-in address of the
// service, or a one-line explanation of the setting that is wrong.
std::variant<Settings, std::string> read_settings(const EnvironmentLookup& lookup);

// Why `address` is not an absolute https:// address of scheme, host and optional
// port only; nullopt when it is one.
std::optional<std::string> api_base_problem(std::string_view address);

void apply_settings(const Settings& settings);

// read_settings over the process environment, applied. When a setting is wrong
// it writes "<program>: <why>" to standard error and gives false, and the
// caller ends before it opens anything.
bool apply_settings_from_environment(const char* program);

}  // namespace sorafuda
