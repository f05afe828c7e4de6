#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorafuda::server {

// Loopback by default so a demo service is never reachable from the network by accident.
inline constexpr std::string_view DEFAULT_HOST = "127.0.0.1";
// The port the desktop client looks for when no address is configured.
inline constexpr int DEFAULT_PORT = 8443;

// Six digits is what users are used to typing; the client shows it as such.
inline constexpr int OTP_DIGITS = 6;
inline constexpr std::uint32_t OTP_SPACE = 1'000'000;
// Long enough to read and type a code, short enough that a leaked one is soon useless.
inline constexpr std::chrono::seconds OTP_LIFETIME{60};
// A handful of typos is human; beyond that someone is guessing, so the OTP is burnt.
inline constexpr int MAX_VERIFY_ATTEMPTS = 5;
// Caps the store at a few MiB (entry ~ two ids of MAX_ID_BYTES plus bookkeeping) however many
// user IDs call; past it the oldest OTP is dropped, which costs that user a new generate.
inline constexpr std::size_t MAX_LIVE_OTPS = 10'000;
// App names and user IDs are short tokens; the cap keeps each store entry small.
inline constexpr std::size_t MAX_ID_BYTES = 256;

// Every legitimate request is a few dozen bytes; this leaves ample slack and no more.
inline constexpr std::size_t MAX_BODY_BYTES = 16 * 1024;
// Longer artificial delays would only look like a hung service and stall shutdown.
inline constexpr std::chrono::milliseconds MAX_REPLY_DELAY{60'000};
// Request paths and methods are echoed into the log; longer ones are cut to keep lines short.
inline constexpr std::size_t MAX_LOGGED_FIELD_BYTES = 200;

// The deadlines below are defaults of run-time options (see server_options.cpp), so tests can
// shorten them. Each is for a whole stage, not between two reads: a client that trickles a
// byte now and then is cut as surely as one that sends nothing.
//
// From accepting a connection to the end of its TLS handshake. A handshake is two round trips
// and a few KiB; even a slow mobile link is done in a second or two.
inline constexpr std::chrono::milliseconds HANDSHAKE_TIMEOUT{10'000};
// From being ready for a request (handshake done, or the previous reply sent) to the end of its
// header. An honest header is a few hundred bytes and comes in one packet.
inline constexpr std::chrono::milliseconds HEADER_TIMEOUT{10'000};
// From being ready for a request to the end of its body (at most MAX_BODY_BYTES); a reply, once
// made, gets as long again to be written.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{20'000};
// How long a kept-alive connection may sit before its next request starts; a client's generate,
// verify and draw come well within it.
inline constexpr std::chrono::milliseconds KEEP_ALIVE_TIMEOUT{2'000};
// No deadline option may exceed this: a connection that needs longer is not a client of ours.
inline constexpr std::chrono::milliseconds MAX_TIMEOUT{60'000};
// Connections held at once. An idle one costs some 40 KiB (TLS buffers); 1024 keep the service
// under about 64 MiB and within the usual 1024 open files, with room for a siege of 800. Past it
// each new connection closes the oldest one held, which under a flood is the one that has
// stalled longest, so honest newcomers keep being served.
inline constexpr std::size_t MAX_CONNECTIONS = 1024;
// The largest --max-connections accepted; beyond it memory, not the cap, would be the limit.
inline constexpr std::size_t MAX_MAX_CONNECTIONS = 100'000;
// Out of file descriptors, accepting again at once would spin; the oldest connection is closed
// and accepting waits this long, which an honest client sees as a short delay in the backlog.
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE{50};
// Running short of them is logged at most this often: a siege that keeps the service at its
// limit would otherwise write twenty lines a second.
inline constexpr std::chrono::seconds SHORTAGE_LOG_INTERVAL{10};
// A request line plus headers; an honest one is a few hundred bytes. Past it: 431.
inline constexpr std::size_t MAX_HEADER_BYTES = 8 * 1024;
// Each read of a body takes at most this much, so a connection never holds more than the body
// cap plus one chunk.
inline constexpr std::size_t BODY_CHUNK_BYTES = 4 * 1024;
// After the reply to a request that ends its connection, sending the TLS close may take this
// long before the socket is simply closed.
inline constexpr std::chrono::milliseconds TLS_SHUTDOWN_TIMEOUT{1'000};
// Threads serving connections. One: on a machine whose cores its clients share (the 2-core
// benchmark machine, a laptop running the desktop program), a second thread measured slower per
// request, as half the connections then cost a wake-up of the other thread.
inline constexpr unsigned SERVICE_THREADS = 1;
// One per core is all that TLS handshakes can use.
inline constexpr unsigned MAX_SERVICE_THREADS = 64;

// What a connection may take of each stage, and how many are held: the defaults above, which
// command-line options may change.
struct ConnectionLimits {
    std::chrono::milliseconds handshake_timeout = HANDSHAKE_TIMEOUT;
    std::chrono::milliseconds header_timeout = HEADER_TIMEOUT;
    std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT;
    std::chrono::milliseconds keep_alive_timeout = KEEP_ALIVE_TIMEOUT;
    std::size_t max_connections = MAX_CONNECTIONS;
};

inline constexpr std::string_view JSON_CONTENT_TYPE = "application/json; charset=utf-8";

}  // namespace sorafuda::server
