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

struct TooDeep : std::runtime_error {
    TooDeep()
        : std::runtime_error("JSON nesting deeper than " + std::to_string(limits::MAX_JSON_DEPTH) +
                             " levels") {}
};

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

// Follows the members of the outermost object, keeping the number text of the
// last one named `key`. The parser hands over its own text for every number it
// stores as a double (fractions, exponents, integers too large for 64 bits);
// an integer it stores in 64 bits has one way of being written, minus zero
// aside, which a caller judging by value takes for zero anyway.
class MemberNumberText : public nlohmann::json_sax<Json> {
  public:
    explicit MemberNumberText(std::string_view key) : key_(key) {}

    std::optional<std::string> found() && { return std::move(found_); }

    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return value(std::nullopt); }
    bool number_integer(number_integer_t number) override { return value(std::to_string(number)); }
    bool number_unsigned(number_unsigned_t number) override {
        return value(std::to_string(number));
    }
    bool number_float(number_float_t, const string_t& text) override { return value(text); }
    bool string(string_t&) override { return value(std::nullopt); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        wanted_ = depth_ == 1 && name == key_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        found_.reset();
        return false;
    }

  private:
    bool value(std::optional<std::string> text) {
        if (wanted_ && depth_ == 1) {
            found_ = std::move(text);
            wanted_ = false;
        }
        return true;
    }
    bool open() {
        value(std::nullopt);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::string_view key_;
    int depth_ = 0;
    bool wanted_ = false;
    std::optional<std::string> found_;
};

}  // namespace

Decoded decode_json(std::string_view text) {
    const auto depth_guard = [](int depth, Json::parse_event_t event, Json&) {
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

std::optional<std::string> member_number_text(std::string_view json_text, std::string_view key) {
    MemberNumberText reader(key);
    try {
        if (!Json::sax_parse(json_text.begin(), json_text.end(), &reader)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::move(reader).found();
}

std::string write_json(const Json& value, bool ascii_only) {
    std::string out;
    write_into(out, value, ascii_only);
    return out;
}

}  // namespace sorafuda
