#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorafuda {

inline constexpr const char* API_BASE_VARIABLE = "SORAFUDA_API_BASE";
inline constexpr const char* CA_BUNDLE_VARIABLE = "SORAFUDA_CA_BUNDLE";

// The two settings the program reads from its environment, once, at start.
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

}  // namespace sorafuda
