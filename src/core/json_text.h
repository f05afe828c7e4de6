#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace sorafuda {

using Json = nlohmann::json;

// False for null, false, zero, "", [] and {}; true for everything else, the
// strings "0" and "false" included.
bool json_truthy(const Json& value);

// A decoded JSON text, or what stopped it from decoding.
struct Decoded {
    std::optional<Json> value;
    std::string error;
};

// Decodes `text` as one whole JSON text. Rejects invalid UTF-8, trailing data and
// nesting deeper than limits::MAX_JSON_DEPTH.
Decoded decode_json(std::string_view text);

// Why decode_json refuses a text nested deeper than limits::MAX_JSON_DEPTH.
std::string json_too_deep_error();

// Writes `value` with one blank after every colon and comma. With `ascii_only`
// every non-ASCII character becomes a \u escape (surrogate pairs beyond the BMP),
// so the text is pure ASCII; without, it stays UTF-8 for people to read.
std::string write_json(const Json& value, bool ascii_only);

}  // namespace sorafuda
