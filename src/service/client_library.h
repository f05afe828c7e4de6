#pragma once

#include "service/json_text.h"

#include <optional>

// The service client is a library of its own, libsorafuda_client.so, because it
// brings libcurl, OpenSSL and the score of libraries they need with it. The
// program loads it only when the first draw needs it, so that starting the
// program, and a run that never draws, pay for none of it.
namespace sorafuda {

// What the client library hands its loader.
struct ClientEntry {
    std::optional<Json> (*fetch_omikuji)();
};

// The name under which the client library exports its one ClientEntry.
inline constexpr const char* CLIENT_ENTRY_SYMBOL = "sorafuda_client_entry";

// The client library's file name. It is looked for beside the core library, in
// the build tree and once installed.
inline constexpr const char* CLIENT_LIBRARY_FILE = "libsorafuda_client.so";

namespace client_library {

// fetch_omikuji of the client library, which the first call loads. When it
// cannot be loaded, the draw fails at its first step as when libcurl cannot be
// set up: one diagnostic line, and nullopt. Callable from any thread.
std::optional<Json> fetch_omikuji();

}  // namespace client_library

}  // namespace sorafuda
