#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

// What the client and sorafuda-proxy-lookup say to each other over the socket
// that is the program's standard input and output: the client writes the
// address of the service, the program answers with the first route libproxy
// names for it ("direct://", "http://proxy:3128", ...). A question that begins
// with TICKET_QUESTION, which no address of the service can (the client takes
// only https:// ones), asks instead whether the session's Kerberos ticket can
// sign in to the proxy at the host that follows (proxy_ticket.h); the answer
// is empty when it can, and otherwise why not, in the words the client shows.
// The ticket stays where it is, in the session's credential cache, which the
// program finds as the client would, by the environment it inherits: nothing
// of it is said here. One answer for each question, in the order asked. Each
// is ended by a NUL, which neither an address nor libproxy's C strings nor a
// host name can hold. The first address the client writes is asked ahead of
// any draw, so that libproxy's set-up is paid by then; its answer is read and
// dropped. When the socket's other end goes, the program ends, and with it
// whatever libproxy or Kerberos started.
namespace sorafuda::proxy_lookup {

inline constexpr char RECORD_END = '\0';

// libproxy's word for going to the address itself, with no proxy.
inline constexpr std::string_view DIRECT = "direct://";

// The start of a question about the session's ticket for the proxy at the
// host that follows it.
inline constexpr std::string_view TICKET_QUESTION = "ticket for HTTP@";

// How every answer about a proxy's Kerberos sign-in starts, and the client's
// own lines about a check that could not be made: one wording for both sides.
inline constexpr std::string_view ASKS_FOR_KERBEROS = "the proxy asks for a Kerberos sign-in, and ";

// Longest record either side reads, its end included: an address of the
// service, a proxy's host, the address of a proxy, or why a ticket will not
// do. Each is a few dozen bytes, Kerberos' words a few hundred; a side
// that is sent more takes the other for broken and ends the conversation.
inline constexpr std::size_t MAX_RECORD_BYTES = 16 * 1024;

// The answer when libproxy could not be set up: the client then leaves the
// route to libcurl's own reading of the environment.
inline constexpr std::string_view NO_LIBPROXY{};

// Sends `text` and the record's end, whole, on `socket`; false when the other
// side has gone. A side gone never raises SIGPIPE.
inline bool send_record(int socket, std::string_view text) {
    std::string record(text);
    record.push_back(RECORD_END);
    std::string_view left = record;
    while (!left.empty()) {
        const ssize_t sent = ::send(socket, left.data(), left.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        left.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace sorafuda::proxy_lookup
