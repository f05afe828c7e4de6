#pragma once

#include "src/core/json_text.h"

#include <optional>

// The service client is a library of its own, libsorafuda_service.so, because it
// brings libcurl, OpenSSL and the score of libraries they need with it. The
// program loads it only when the first draw needs it, so that starting the
// program, and a run that never draws, pay for none of it. It is never unloaded:
// OpenSSL, which it brings in, leaves an exit handler behind that must still be
// there when the process ends.
namespace sorafuda {

// What the client library hands its loader.
struct ClientEntry {
    std::optional<Json> (*fetch_omikuji)();
};

// The name under which the client library exports its one ClientEntry.
inline constexpr const char* CLIENT_ENTRY_SYMBOL = "sorafuda_client_entry";

// One whole draw through the client library, which the first call loads. When
// it cannot be loaded, the draw fails at its first step as when libcurl cannot
// be set up: one diagnostic line, and nullopt. Callable from any thread.
std::optional<Json> lazy_fetch_omikuji();

}  // namespace sorafuda
