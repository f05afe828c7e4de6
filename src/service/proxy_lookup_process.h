#pragma once

#include "src/service/draw_deadline.h"

#include <chrono>
#include <string>

namespace sorafuda {

// How long a question to sorafuda-proxy-lookup may go unanswered.
struct LookupLimits {
    // While the program and what it started are stuck, every task of theirs
    // asleep (service/lookup_activity.h): it is then waiting on something
    // outside them, a PAC server or a nameserver that does not answer.
    std::chrono::milliseconds idle;
    // In all, working or not: a PAC script that never ends works for ever.
    std::chrono::milliseconds whole;
};

// A limit of LookupLimits as a line says it: "5 seconds".
std::string in_seconds(std::chrono::milliseconds limit);

// libproxy's answer for one address, or another question
// (lookup_protocol.h), asked of sorafuda-proxy-lookup: the
// program is started once and kept for the life of the process, so that
// libproxy's modules and the settings they read are set up once. A question
// it does not answer within the limits ends it, and the next question starts
// it anew. It runs at the priority of the thread that starts it, which is
// never one that has fallen behind the UI thread: a busy machine would
// otherwise starve it. It ends when this process ends, however that happens,
// and so does whatever libproxy started under it.
struct LookupAnswer {
    enum class Outcome {
        // `text` is libproxy's first route, or empty when libproxy could not
        // be set up; or the answer to the ticket's question.
        answered,
        // The program cannot be started; `text` says why, with its path.
        cannot_run,
        // No answer while it was stuck for the idle limit.
        idle_too_long,
        // No answer within the whole limit, though it kept working.
        working_too_long,
        // The program ended before it answered.
        ended,
        // The draw was closed (see draw_deadline.h) before an answer came;
        // the program, if it had been asked, is ended with it.
        closed,
    };
    Outcome outcome;
    std::string text;
};

// Asks for the route of `url` for the draw of `deadline`. Callable from any
// thread; questions are answered one at a time.
LookupAnswer look_up_route(const std::string& url, const LookupLimits& limits,
                           const DrawDeadline& deadline);

// Whether the session's Kerberos ticket can sign in to the proxy at
// `proxy_host`, asked of the same program for the draw of `deadline`, within
// the same limits: weighing it may ask the realm's KDC, and one that does not
// answer holds the asker for as long as Kerberos' own retries take. Answered
// with empty text when it can, and otherwise why not.
LookupAnswer check_proxy_ticket(const std::string& proxy_host, const LookupLimits& limits,
                                const DrawDeadline& deadline);

// Starts the program, if it is not running, ahead of the first question, and
// has it look up `warm_up_url` unasked, so that libproxy's set-up is paid
// before the first draw. Returns at once, without waiting for a question in
// flight; the program is started on a thread of its own, made here, so it
// takes the calling thread's priority. When it cannot be started, that is
// said once on standard error, since every draw will fail.
void start_proxy_lookup(const std::string& warm_up_url);

}  // namespace sorafuda
