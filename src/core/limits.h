#pragma once

#include <chrono>
#include <cstddef>

// Every bound the client puts on a fortune service, in one place. The service is
// outside this program and may be slow, broken or hostile; these keep a draw, and
// the wait for it at shutdown, finite and its memory small.
namespace sorafuda::limits {

// Time to look up the service's name and set up TCP and TLS before a request
// is given up. A nameserver that never answers is met here: glibc would try it
// twice for 5 seconds each, and a second one as long again.
inline constexpr std::chrono::milliseconds CONNECT_LIMIT{5000};

// Longest wait for the desktop's proxy lookup to name the route of a draw
// while it is stuck: every task of the lookup program and of what libproxy
// started under it sleeps, on a PAC server or a nameserver that does not
// answer. Finding the route is the first step of connecting, so it has the
// connect limit: a PAC server that does not answer within it is a connection
// that cannot be made. libproxy has no bound of its own. A lookup at work is
// never stuck, however little of a processor a busy machine gives it: time
// it runs, waits on a run queue or waits on the disk is not counted
// (service/lookup_activity.h). One that works on and on, a PAC script that
// never ends, is cut at the request limit. The same program weighs the
// session's Kerberos ticket for a proxy that asks Negotiate, within the same
// bounds: a KDC that does not answer is a connection that cannot be made too,
// and MIT Kerberos would wait on it for near half a minute.
inline constexpr std::chrono::milliseconds PROXY_LOOKUP_LIMIT = CONNECT_LIMIT;

// How often a question to the lookup still unanswered reads what the kernel
// says of its tasks, and only then: often enough that the idle limit is kept
// to within a small part of it, seldom enough that the reading, a walk over
// /proc of a millisecond or two, costs nothing a person notices.
inline constexpr std::chrono::milliseconds PROXY_LOOKUP_CHECK{250};

// Share of a check's time, in percent, that a task of the lookup must have
// spent on a processor or waiting on a run queue to be at work. One that
// computes, fast or starved, spends all of it so; one that sleeps on a
// socket wakes now and then for microseconds (libproxy 0.5's libcurl polls
// its connection, a sanitizer's thread its own work) and spends next to none.
inline constexpr int PROXY_LOOKUP_AT_WORK_PERCENT = 50;

// How long a request waits for its connection before it looks at its bounds
// again when nothing moves: the silence limit is judged at each look, so it
// is kept to within this. libcurl's own transfer loop waits as long. A close
// does not wait for it: it wakes the request at once.
inline constexpr std::chrono::milliseconds TRANSFER_CHECK{1000};

// Longest silence while waiting for reply data once connected, counted from the
// last byte that moved on the connection; a slow reply that keeps moving is not
// cut by it. Before the connection is up the connect limit is the bound.
inline constexpr std::chrono::seconds SILENCE_LIMIT{5};

// Ceiling on one whole request, redirects included. A server that trickles a byte
// a second would otherwise never trip the silence limit; three requests a draw
// keep a draw, and a shutdown during one, under a minute and a half. This is the
// shipped value of StartupValues::request_limit, which tests shorten so that a
// trickling server is cut in seconds rather than in half a minute.
inline constexpr std::chrono::seconds REQUEST_LIMIT{30};

// Fortune replies are a few hundred bytes; anything past this is not one.
inline constexpr std::size_t MAX_REPLY_BYTES = 1024 * 1024;

// Redirects followed before a request is failed, so a loop cannot go on forever.
inline constexpr long MAX_REDIRECTS = 10;

// Deepest nesting of arrays and objects accepted in a reply. Replies are flat;
// the bound keeps every recursive walk over a decoded value (writing it back,
// showing it) far from the end of a thread's stack.
inline constexpr int MAX_JSON_DEPTH = 64;

// Longest diagnostic line, in bytes of UTF-8. A decoder's error text quotes the
// token it stopped at, which can be most of a reply; a line is for a person
// reading a log, and a few hundred bytes say all there is to say.
inline constexpr std::size_t MAX_DIAGNOSTIC_BYTES = 1024;

}  // namespace sorafuda::limits
