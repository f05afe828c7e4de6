/*
 * Keeps one file-local StartupValues object and shows its members through const references. Fixing
 * new values assigns into that object, so the references are bound once and read whatever was
 * fixed last.
 */
#include "src/core/startup_values.h"

#include "src/core/user_id.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sorafuda {

namespace {

StartupValues fixed;

}  // namespace

const std::string& API_BASE = fixed.settings.api_base;
const std::string& CA_BUNDLE = fixed.settings.ca_bundle;
const std::string& USER_ID = fixed.user_id;
const std::chrono::seconds& REQUEST_TIME_LIMIT = fixed.request_limit;

void fix_startup_values(StartupValues values) {
    // The object stays where it is, but a view or c_str() taken from an old string may dangle
    // after this.
    fixed = std::move(values);
}

bool fix_startup_values_from_environment(const char* program) {
    const auto settings = read_settings([](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name)) {
            return std::string(value);
        }
        return std::nullopt;
    });
    if (const auto* problem = std::get_if<std::string>(&settings)) {
        std::fprintf(stderr, "%s: %s\n", program, problem->c_str());
        return false;
    }
    // The braces give no request_limit, so its default member initializer applies.
    fix_startup_values({std::get<Settings>(settings), format_user_id(draw_random_suffix())});
    return true;
}

}  // namespace sorafuda
