#include "src/window/display_rules.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace sorafuda {

namespace {

constexpr std::string_view UPDATE_TIME_PREFIX = "更新時間: ";

constexpr int FIRST_FOUR_DIGIT_YEAR = 1;
constexpr int LAST_FOUR_DIGIT_YEAR = 9999;

// The member `key` of `reply`, or nullptr when it is absent.
const Json* member(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it == reply.end() ? nullptr : &*it;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::optional<double> parse_decimal(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no sign of its own; a second one is not a number.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: as a count of milliseconds it is
        // either far outside every date or a hair from the epoch.
        const bool tiny = std::abs(std::strtod(std::string(text).c_str(), nullptr)) < 1.0;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<std::string> label_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return std::nullopt;
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::array:
        case Json::value_t::object:
            return write_json(value, false);
        default:
            return value.dump();
    }
}

std::optional<std::string> result_text(const Json& reply) {
    const Json* result = member(reply, "result");
    return result ? label_text(*result) : std::string();
}

std::optional<std::string> comment_text(const Json& reply) {
    if (const Json* message = member(reply, "message"); message && json_truthy(*message)) {
        return label_text(*message);
    }
    const Json* comment = member(reply, "comment");
    return comment ? label_text(*comment) : std::string();
}

std::optional<double> timestamp_milliseconds(const Json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_string()) {
        return parse_decimal(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<std::string> local_time_text(double milliseconds) {
    const double seconds = milliseconds / 1000.0;
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    double whole = 0;
    const double fraction = std::modf(seconds, &whole);
    const double micro = std::nearbyint(fraction * 1e6);  // default rounding: ties to even
    if (micro >= 1e6) {
        whole += 1;
    } else if (micro < 0) {
        whole -= 1;  // a negative fraction belongs to the second before
    }
    // Well past the four-digit years on either side, and inside time_t.
    constexpr double range = 400.0e9;
    if (whole < -range || whole > range) {
        return std::nullopt;
    }
    const auto stamp = static_cast<std::time_t>(whole);
    std::tm local{};
    if (localtime_r(&stamp, &local) == nullptr) {
        return std::nullopt;
    }
    const long year = static_cast<long>(local.tm_year) + 1900;
    if (year < FIRST_FOUR_DIGIT_YEAR || year > LAST_FOUR_DIGIT_YEAR) {
        return std::nullopt;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04ld-%02d-%02d %02d:%02d:%02d", year, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(text);
}

std::optional<std::string> update_time_text(const Json& reply) {
    const Json* chosen = member(reply, "timestamp_unix");
    if (!chosen || !json_truthy(*chosen)) {
        chosen = member(reply, "timestamp");
    }
    if (!chosen || !json_truthy(*chosen)) {
        return std::nullopt;
    }
    std::optional<std::string> shown;
    if (const auto milliseconds = timestamp_milliseconds(*chosen)) {
        shown = local_time_text(*milliseconds);
    }
    if (!shown) {
        // What cannot be read as a time is shown as it came; a chosen value is
        // truthy, so it is never null here.
        shown = label_text(*chosen);
    }
    return std::string(UPDATE_TIME_PREFIX) + shown.value_or(std::string());
}

}  // namespace sorafuda
