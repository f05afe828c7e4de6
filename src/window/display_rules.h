#pragma once

#include "src/core/json_text.h"

#include <optional>
#include <string>

// How a fortune reply becomes the texts of the result area. Each rule gives the
// new text of one label, or nullopt where that label keeps the text it has.
namespace sorafuda {

// A string verbatim; an integer in plain digits; any other number in its shortest
// round-trip form, which keeps a decimal point or an exponent (2.0 stays 2.0);
// true and false as those words; an array or object as compact JSON text.
// Null leaves the label as it is.
std::optional<std::string> label_text(const Json& value);

// The rules below take a reply that is a JSON object.

// "result" by label_text; the empty text when absent.
std::optional<std::string> result_text(const Json& reply);

// "message" when truthy, else "comment" whatever it holds, else the empty text.
std::optional<std::string> comment_text(const Json& reply);

// "更新時間: " and the update time of "timestamp_unix" when truthy, else of
// "timestamp"; nullopt when the chosen value is absent or not truthy.
std::optional<std::string> update_time_text(const Json& reply);

// `milliseconds` since the epoch as local "YYYY-MM-DD HH:MM:SS", rounded to the
// microsecond (ties to even) and then cut to the second; nullopt when it is not
// finite or its local date has no four-digit year.
std::optional<std::string> local_time_text(double milliseconds);

// A timestamp member read as milliseconds: a number, true as 1, or a string
// holding a decimal number with blanks around it allowed.
std::optional<double> timestamp_milliseconds(const Json& value);

}  // namespace sorafuda
