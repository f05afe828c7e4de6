#pragma once

#include "src/core/json_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace sorafuda {

// The generate reply, decoded once: its value as decode_json would give it (or
// why it does not decode, in decode_json's words), and the very text with which
// it writes its top-level "otp" member when that is a number whose value cannot
// give the text back: a fraction loses its trailing zeros (1.50 reads as 1.5),
// and an integer beyond 64 bits becomes a double. An integer held in 64 bits has
// one way of being written, minus zero aside, which is zero to json_truthy
// anyway, so it has no text here. Of duplicate members the last counts, as it
// does in the value.
struct GenerateReply {
    Decoded decoded;
    std::optional<std::string> otp_text;
};

GenerateReply decode_generate_reply(std::string_view body);

}  // namespace sorafuda
