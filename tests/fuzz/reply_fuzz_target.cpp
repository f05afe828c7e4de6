// Everything a fortune service's reply reaches, fed with any bytes: the decoder
// and the generate reply's reader beside it, the truthiness rule, the display
// rules, the verify body that echoes an OTP and the diagnostic line that quotes
// an error. Each property below is checked, not only run, so a wrong result is
// a finding as much as a crash is.
#include "src/core/diagnostics.h"
#include "src/core/json_text.h"
#include "src/core/limits.h"
#include "src/core/startup_values.h"
#include "src/core/user_id.h"
#include "src/service/client.h"
#include "src/service/generate_reply.h"
#include "src/window/display_rules.h"
#include "tests/support/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace sorafuda {
namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

int depth_of(const Json& value) {
    int deepest = 0;
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->is_structured()) {
            deepest = std::max(deepest, depth + 1);
            for (const Json& child : *node) {
                pending.emplace_back(&child, depth + 1);
            }
        }
    }
    return deepest;
}

void check_diagnostic(std::string_view label, std::string_view error) {
    const std::string line = diagnostic_line(std::string(label) + ": " + std::string(error));
    require(testing::is_wellformed_utf8(line), "a diagnostic line is well-formed UTF-8");
    require(line.size() <= limits::MAX_DIAGNOSTIC_BYTES + std::strlen("…"),
            "a diagnostic line is bounded");
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        require(byte >= 0x20 && byte != 0x7F, "no C0 control or DEL in a diagnostic line");
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        require(!(byte == 0xC2 && next >= 0x80 && next <= 0x9F),
                "no C1 control in a diagnostic line");
        require(line.compare(i, 3, "\u2028") != 0 && line.compare(i, 3, "\u2029") != 0,
                "no line or paragraph separator in a diagnostic line");
    }
}

// The verify body carries `otp` as it came, so it must read back as an object
// whose "otp" is that value, and be pure ASCII whatever bytes `otp` holds.
void check_verify_body(const Json& otp, bool otp_is_wellformed) {
    const std::string body = otp_verify_body(Otp(otp));
    require(is_ascii(body), "the verify body is pure ASCII");
    const Decoded echoed = decode_json(body);
    require(echoed.value.has_value() || depth_of(otp) >= limits::MAX_JSON_DEPTH,
            "the verify body decodes");
    if (echoed.value && otp_is_wellformed) {
        require(echoed.value->size() == 3 && echoed.value->at("otp") == otp,
                "the verify body echoes the OTP unchanged");
    }
}

void check_display_rules(const Json& reply) {
    const auto shown = [](const std::optional<std::string>& text) {
        require(!text || testing::is_wellformed_utf8(*text), "a label text is well-formed UTF-8");
    };
    shown(label_text(reply));
    if (!reply.is_object()) {
        return;
    }
    shown(result_text(reply));
    shown(comment_text(reply));
    const std::optional<std::string> time = update_time_text(reply);
    shown(time);
    require(!time || time->rfind("更新時間: ", 0) == 0, "an update time carries its prefix");
    for (const auto& [key, member] : reply.items()) {
        if (const auto milliseconds = timestamp_milliseconds(member)) {
            (void)local_time_text(*milliseconds);
        }
    }
}

// Read as a generate reply, the text decodes to what decode_json makes of it,
// and the OTP's number, when its value cannot give its text back, keeps a text
// that reads as that value.
void check_generate_reply(std::string_view text, const Decoded& decoded) {
    const GenerateReply reply = decode_generate_reply(text);
    require(reply.decoded.value == decoded.value && reply.decoded.error == decoded.error,
            "the generate reply decodes as any reply does");
    const Json* otp = nullptr;
    if (decoded.value && decoded.value->is_object()) {
        if (const auto found = decoded.value->find("otp"); found != decoded.value->end()) {
            otp = &*found;
        }
    }
    require(reply.otp_text.has_value() == (otp && otp->is_number_float()),
            "the OTP's text is kept exactly when it is a number held as a double");
    if (reply.otp_text) {
        const Decoded number = decode_json(*reply.otp_text);
        require(number.value && *number.value == *otp, "the OTP's text reads as its value");
    }
}

void check_reply(std::string_view text) {
    const Decoded decoded = decode_json(text);
    require(decoded.value.has_value() != !decoded.error.empty(),
            "a text either decodes or says why not");
    check_generate_reply(text, decoded);
    if (!decoded.value) {
        check_diagnostic("取得失敗", decoded.error);
        return;
    }
    const Json& value = *decoded.value;
    require(depth_of(value) <= limits::MAX_JSON_DEPTH, "nesting stays within the limit");
    (void)json_truthy(value);

    const std::string ascii = write_json(value, true);
    require(is_ascii(ascii), "ASCII-only JSON text is ASCII");
    const Decoded again = decode_json(ascii);
    require(again.value && *again.value == value, "ASCII-only JSON text reads back");
    const Decoded readable = decode_json(write_json(value, false));
    require(readable.value && *readable.value == value, "readable JSON text reads back");

    check_verify_body(value, true);
    check_display_rules(value);
    if (value.is_object()) {
        if (const auto otp = value.find("otp"); otp != value.end()) {
            check_verify_body(*otp, true);
        }
    }
}

// The same bytes as a string value that no decoder checked, as a value built by
// other means than decoding may be.
void check_raw_string(std::string_view bytes) {
    const Json raw = std::string(bytes);
    check_verify_body(raw, testing::is_wellformed_utf8(std::string(bytes)));
    require(label_text(raw) == std::string(bytes), "a string label is verbatim");
    const Json reply = {{"timestamp", raw}, {"message", raw}, {std::string(bytes), raw}};
    (void)update_time_text(reply);
    (void)comment_text(reply);
    require(decode_json(write_json(reply, false)).value.has_value(),
            "readable JSON text of any string reads back");
    check_diagnostic("OTP取得失敗", bytes);
}

}  // namespace
}  // namespace sorafuda

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool fixed = [] {
        sorafuda::fix_startup_values({{"https://localhost", ""}, sorafuda::format_user_id(42)});
        return true;
    }();
    (void)fixed;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    sorafuda::check_reply(bytes);
    sorafuda::check_raw_string(bytes);
    if (size >= sizeof(double)) {
        double milliseconds = 0;
        std::memcpy(&milliseconds, data, sizeof milliseconds);
        (void)sorafuda::local_time_text(milliseconds);
    }
    return 0;
}
