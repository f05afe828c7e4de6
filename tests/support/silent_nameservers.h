#pragma once

#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef SORAFUDA_UNSHARE
#error "the build must define SORAFUDA_UNSHARE, the path of util-linux's unshare"
#endif

// Nameservers that take every query and answer none, as an office network's
// DNS server does when it is down, for a program run in a mount namespace of
// its own whose /etc/resolv.conf names them alone and whose /etc/hosts knows
// only localhost. A resolv.conf names no port, so each is a UDP socket on port
// 53 of an address of its own in 127.0.0.0/8, where nothing else listens.
namespace sorafuda::testing {

class SilentNameservers {
  public:
    // Why a test cannot have them on this machine, or nothing: binding port 53
    // and mounting over /etc take root.
    static std::optional<std::string> unavailable() {
        if (::geteuid() != 0) {
            return "a silent nameserver needs root, to bind port 53 and to mount a resolv.conf "
                   "of its own in a private mount namespace";
        }
        return std::nullopt;
    }

    explicit SilentNameservers(int count) {
        std::ofstream resolv(dir_.path() / "resolv.conf");
        // Tests that run at the same time take addresses of their own.
        for (int host = 1; host < 255 && static_cast<int>(sockets_.size()) < count; ++host) {
            const std::string address = FIRST_ADDRESSES + std::to_string(host);
            if (const int socket = bound_socket(address); socket >= 0) {
                sockets_.push_back(socket);
                resolv << "nameserver " << address << '\n';
            }
        }
        resolv.close();
        std::ofstream(dir_.path() / "hosts") << "127.0.0.1 localhost\n::1 localhost\n";
        if (static_cast<int>(sockets_.size()) < count) {
            close_sockets();
            throw std::runtime_error("no free address for a nameserver under " +
                                     std::string(FIRST_ADDRESSES));
        }
    }
    ~SilentNameservers() { close_sockets(); }
    SilentNameservers(const SilentNameservers&) = delete;
    SilentNameservers& operator=(const SilentNameservers&) = delete;

    // `argv` run in a private mount namespace that sees these nameservers; the
    // process keeps the pid the command starts with.
    std::vector<std::string> command(const std::vector<std::string>& argv) const {
        std::vector<std::string> wrapped{
            SORAFUDA_UNSHARE,
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/hosts && shift 2 && "
            "exec \"$@\"",
            "sh",
            (dir_.path() / "resolv.conf").string(),
            (dir_.path() / "hosts").string()};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }

    // The name the next query asks for, once one reaches any of them. Nothing
    // if `asker` writes a line on its standard output first, which is then
    // kept in `said`: a draw that ended before it looked the name up. Nothing
    // by the deadline too.
    std::optional<std::string> next_query(ChildProcess& asker, std::string& said,
                                          std::chrono::milliseconds timeout) const {
        constexpr std::chrono::milliseconds LOOK_AT_THE_ASKER{50};
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto name = query_within(LOOK_AT_THE_ASKER)) {
                return name;
            }
            if (auto line = asker.read_line(std::chrono::milliseconds(1))) {
                said = *line;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

  private:
    static constexpr const char* FIRST_ADDRESSES = "127.83.72.";

    std::optional<std::string> query_within(std::chrono::milliseconds timeout) const {
        std::vector<pollfd> waiting;
        for (const int socket : sockets_) {
            waiting.push_back({socket, POLLIN, 0});
        }
        if (::poll(waiting.data(), waiting.size(), static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
        for (const pollfd& ready : waiting) {
            if ((ready.revents & POLLIN) != 0) {
                unsigned char query[512];
                const ssize_t size = ::recv(ready.fd, query, sizeof query, 0);
                return size > 0 ? question_of(query, static_cast<std::size_t>(size)) : "";
            }
        }
        return std::nullopt;
    }

    static int bound_socket(const std::string& address) {
        const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(53);
        if (socket < 0 || ::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
            ::bind(socket, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
            if (socket >= 0) {
                ::close(socket);
            }
            return -1;
        }
        return socket;
    }

    // The dotted name of a DNS query's first question: length-prefixed labels
    // after the 12 bytes of its header.
    static std::string question_of(const unsigned char* query, std::size_t size) {
        constexpr std::size_t HEADER_BYTES = 12;
        std::string name;
        for (std::size_t at = HEADER_BYTES; at < size && query[at] != 0;) {
            const std::size_t length = query[at];
            if (at + 1 + length > size) {
                break;
            }
            name += (name.empty() ? "" : ".") +
                    std::string(reinterpret_cast<const char*>(query + at + 1), length);
            at += 1 + length;
        }
        return name;
    }

    void close_sockets() {
        for (const int socket : sockets_) {
            ::close(socket);
        }
        sockets_.clear();
    }

    server::TemporaryDirectory dir_{"sorafuda-dns"};
    std::vector<int> sockets_;
};

}  // namespace sorafuda::testing
