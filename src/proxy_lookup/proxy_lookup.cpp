// sorafuda-proxy-lookup [ADDRESS]: answers the client's questions about
// routes with libproxy, one at a time, for as long as the client keeps its
// socket open. Given an address, it first looks that up unasked, so that the
// modules, the settings they read and a PAC file are ready by the first
// question.
//
// libproxy runs here rather than in the program because it can neither be
// bounded nor cancelled: fetching a PAC file from a server that never answers
// waits for minutes, and a program that waits on it cannot be closed. The
// client bounds each question and ends this process when it goes unanswered.
// It also keeps libproxy's modules away from the program's threads: freeing a
// factory unloads them, and JavaScriptCore's (the PAC runner of libproxy 0.4)
// leaves per-thread cleanup behind that then runs from unmapped code.
#include "src/proxy_lookup/lookup_protocol.h"

#include <proxy.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace sorafuda::proxy_lookup;

constexpr std::string_view DIRECT = "direct://";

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

}  // namespace

int main(int argc, char** argv) {
    // Answers go out on the socket the client handed over as standard output;
    // whatever libproxy's modules print there goes to standard error instead,
    // where it cannot be taken for an answer.
    const int answers = ::dup(STDOUT_FILENO);
    if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return 1;
    }
    // Made once, so that its modules and the settings they read are set up
    // once for every question, and never freed (see above): the process ends
    // with them loaded.
    pxProxyFactory* const factory = px_proxy_factory_new();
    if (argc > 1) {
        first_route(factory, argv[1]);
    }

    std::string question;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // The client has gone, or is done with us. Nothing of libproxy's
            // is torn down: see above.
            std::_Exit(0);
        }
        question.append(buffer, static_cast<std::size_t>(got));
        // The client asks once it has its last answer: one question at a time.
        const auto end = question.find(RECORD_END);
        if (end == std::string::npos) {
            if (question.size() >= MAX_RECORD_BYTES) {
                std::_Exit(1);  // no address is that long
            }
            continue;
        }
        question.resize(end);
        const std::string answer = first_route(factory, question);
        question.clear();
        if (!send_record(answers, answer)) {
            std::_Exit(0);
        }
    }
}
