#pragma once

#include <cstddef>
#include <string_view>

// What the client and sorafuda-proxy-lookup say to each other over the socket
// that is the program's standard input and output: the client writes the
// address of a request, the program answers with the first route libproxy
// names for it ("direct://", "http://proxy:3128", ...). Each is ended by a NUL,
// which neither an address nor libproxy's C strings can hold.
namespace sorafuda::proxy_lookup {

inline constexpr char RECORD_END = '\0';

// Longest record either side reads, its end included: an address of the
// service, or the address of a proxy. Either is a few dozen bytes; a side
// that is sent more takes the other for broken and ends the conversation.
inline constexpr std::size_t MAX_RECORD_BYTES = 16 * 1024;

// The answer when libproxy could not be set up: the client then leaves the
// route to libcurl's own reading of the environment.
inline constexpr std::string_view NO_LIBPROXY{};

}  // namespace sorafuda::proxy_lookup
