// sorafuda-proxy-lookup: answers the client's questions about routes with
// libproxy, and about the session's Kerberos ticket for a proxy with GSS-API,
// one at a time, for as long as the client keeps its socket open.
//
// libproxy runs here rather than in the program because it can neither be
// bounded nor cancelled: fetching a PAC file from a server that never answers
// waits for minutes, and a program that waits on it could not be closed. The
// client bounds each question and ends this process when it goes unanswered.
// A KDC that never answers holds GSS-API in the same way, for half a minute of
// Kerberos' own retries, which MIT Kerberos lets no application shorten.
// It also keeps libproxy's modules away from the program's threads: freeing a
// factory unloads them, and JavaScriptCore's (the PAC runner of libproxy 0.4)
// leaves per-thread cleanup behind that then runs from unmapped code.
//
// The client starts it as the leader of a process group of its own, which the
// programs libproxy's modules start (pxgsettings, kreadconfig5 and the shells
// that run them) join.
#include "src/proxy_lookup/lookup_protocol.h"
#include "src/proxy_lookup/proxy_ticket.h"

#include <poll.h>
#include <proxy.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace sorafuda::proxy_lookup;

// libproxy lists what to try in order; the client takes one route, the first.
std::string first_route(pxProxyFactory* factory, const std::string& url) {
    if (factory == nullptr) {
        return std::string(NO_LIBPROXY);
    }
    char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
    std::string first(proxies != nullptr && proxies[0] != nullptr ? std::string_view(proxies[0])
                                                                  : DIRECT);
    px_proxy_factory_free_proxies(proxies);
    return first;
}

std::string answer_to(pxProxyFactory* factory, const std::string& question) {
    if (question.starts_with(TICKET_QUESTION)) {
        return sorafuda::proxy_ticket_problem(question.substr(TICKET_QUESTION.size()))
            .value_or(std::string());
    }
    return first_route(factory, question);
}

// The client has gone, however it ended, or is done with us: nothing it asked
// is wanted any more, and neither is anything libproxy started for it. Nothing
// of libproxy's is torn down (see above).
[[noreturn]] void end_with_the_client() {
    if (::getpgrp() == ::getpid()) {
        ::kill(0, SIGKILL);
    }
    std::_Exit(0);
}

// The main thread may be inside libproxy for minutes, waiting on a PAC server;
// this one sees the client go meanwhile. It never returns, so it is never
// joined: the process ends from it or from the main thread.
void watch_for_the_client_going() {
    std::thread([] {
        pollfd hang_up{STDIN_FILENO, POLLRDHUP, 0};
        while (::poll(&hang_up, 1, -1) < 0 && errno == EINTR) {
        }
        end_with_the_client();
    }).detach();
}

}  // namespace

int main() {
    // Answers go out on the socket the client handed over as standard output;
    // whatever libproxy's modules print there goes to standard error instead,
    // where it cannot be taken for an answer.
    const int answers = ::dup(STDOUT_FILENO);
    if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return 1;
    }
    watch_for_the_client_going();
    // Made once, so that its modules and the settings they read are set up
    // once for every question, and never freed (see above): the process ends
    // with them loaded.
    pxProxyFactory* const factory = px_proxy_factory_new();

    std::string question;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            end_with_the_client();
        }
        question.append(buffer, static_cast<std::size_t>(got));
        // Questions are answered in the order they came, one at a time.
        for (auto end = question.find(RECORD_END); end != std::string::npos;
             end = question.find(RECORD_END)) {
            const std::string answer = answer_to(factory, question.substr(0, end));
            question.erase(0, end + 1);
            if (!send_record(answers, answer)) {
                end_with_the_client();
            }
        }
        if (question.size() >= MAX_RECORD_BYTES) {
            std::_Exit(1);  // no question is that long
        }
    }
}
