#pragma once

#include "src/core/json_text.h"

#include <optional>

// The service client is a library of its own, libsorafuda_service.so, because it
// brings libcurl, OpenSSL and the score of libraries they need with it. The
// program loads it only once its window is up, so that starting the program
// pays for none of it. It is never unloaded: OpenSSL, which it brings in, leaves
// an exit handler behind that must still be there when the process ends.
namespace sorafuda {

// What the client library hands its loader.
struct ClientEntry {
    // The one-time set-up of the process that the first request would otherwise
    // pay for. Says nothing of what fails: the request that needs that part meets
    // it again and reports it.
    void (*prepare)();
    // Starts the desktop's proxy lookup for the service ahead of the first
    // draw, at the calling thread's priority, and returns at once.
    void (*start_route_lookup)();
    std::optional<Json> (*fetch_omikuji)();
    // See close_draws.
    void (*close_draws)();
};

// The name under which the client library exports its one ClientEntry.
inline constexpr const char* CLIENT_ENTRY_SYMBOL = "sorafuda_client_entry";

// Loads the client library and has it prepare, once in the process: a caller
// that comes while another is at it waits for that one, and later callers return
// at once. Blocks for as long as that takes, tens of milliseconds; callable from
// any thread. False when the library cannot be loaded, which it leaves to the
// next draw to report.
bool prepare_client();

// Once prepare_client() has returned true, has the client start the desktop's
// proxy lookup, which takes the calling thread's priority: the preparation
// runs behind the UI thread, and the lookup must not, since a draw waits for
// it. Returns at once; does nothing when the client could not be loaded.
void start_route_lookup();

// One whole draw through the client library, which is prepared first if it is
// not yet (see prepare_client). When it cannot be loaded, the draw fails at its
// first step as when libcurl cannot be set up: one diagnostic line, and nullopt.
// Callable from any thread.
std::optional<Json> lazy_fetch_omikuji();

// Closes every draw of the client in flight: one that has sent the service
// nothing, still asking for its route, looking up the service's name or
// connecting, ends at once with its stage's line, and none sends anything
// after it, nor does a draw that begins later, until open_draws()
// (core/draws_open.h). A request that has reached the service goes on to its
// end. The window calls it as it closes, before it waits for its draw. It
// loads nothing. Callable from any thread.
void close_draws();

}  // namespace sorafuda
