/*
 * Turns JSON text into values and back, and judges whether a value counts as true. Decoding hands
 * back either a value or an error text, and checks the nesting limit while it parses. Writing
 * recurses once per nesting level with no bound of its own, so it relies on that limit for decoded
 * values.
 */
#include "src/core/json_text.h"

#include "src/core/limits.h"

#include <stdexcept>

namespace sorafuda {

bool json_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary:
            return !value.empty();
    }
    return false;
}

namespace {

// Derives from std::runtime_error so that the catch in decode_json turns it into error text like a
// parser failure.
struct TooDeep : std::runtime_error {
    TooDeep() : std::runtime_error(json_too_deep_error()) {}
};

// Containers are walked by hand because a compact dump puts no blanks after separators:
// {"a":[1,2]} must come out as {"a": [1, 2]}.
void write_into(std::string& out, const Json& value, bool ascii_only) {
    // Replies decoded here hold valid UTF-8; replacing keeps a value built by
    // other means from ever throwing on the way out.
    const auto scalar = [&](const Json& v) {
        out += v.dump(-1, ' ', ascii_only, Json::error_handler_t::replace);
    };
    if (value.is_object()) {
        out += '{';
        const char* separator = "";
        for (const auto& [key, member] : value.items()) {
            out += separator;
            // Wrapping the key as a JSON string gets it quoted and escaped.
            scalar(Json(key));
            out += ": ";
            write_into(out, member, ascii_only);
            separator = ", ";
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        const char* separator = "";
        for (const auto& element : value) {
            out += separator;
            write_into(out, element, ascii_only);
            separator = ", ";
        }
        out += ']';
    } else {
        scalar(value);
    }
}

}  // namespace

std::string json_too_deep_error() {
    return "JSON nesting deeper than " + std::to_string(limits::MAX_JSON_DEPTH) + " levels";
}

Decoded decode_json(std::string_view text) {
    const auto depth_guard = [](int depth, Json::parse_event_t event, Json&) {
        // The outermost container starts at depth 0, so with a limit of 64 the 65th level throws.
        // Returning false would only drop that container and parse on.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= limits::MAX_JSON_DEPTH) {
            throw TooDeep();
        }
        return true;
    };
    try {
        return {Json::parse(text.begin(), text.end(), depth_guard), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

std::string write_json(const Json& value, bool ascii_only) {
    std::string out;
    write_into(out, value, ascii_only);
    return out;
}

}  // namespace sorafuda
