#pragma once

#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef SORAFUDA_NSENTER
#error "the build must define SORAFUDA_NSENTER, the path of util-linux's nsenter"
#endif

// Nameservers that take every query and answer none, as an office network's
// DNS server does when it is down, for a program run in namespaces of its own:
// a network namespace whose loopback holds them, each a UDP socket on port 53
// (a resolv.conf names no port), and a mount namespace whose /etc/resolv.conf
// names them alone and whose /etc/hosts, if the system has one, knows only
// localhost.
//
// A process of the test's own makes the namespaces, binds the sockets there,
// hands them to the test and holds the namespaces until the test is done; the
// program is run in them by nsenter. Port 53 and the mounts need root in the
// namespaces' user namespace, so the holder makes one of its own, which any
// user may where the kernel allows it (Debian's default) and the test is not
// in a chroot (the kernel refuses a user namespace there). Only root can do
// without one, in a mount namespace whose mounts it can keep from the
// system's: it needs / to be a mount point, which in a plain chroot it is not.
namespace sorafuda::testing {

class SilentNameservers {
  public:
    // Why a test cannot have them here, or nothing: the namespaces are tried
    // for real, which takes a few milliseconds.
    static std::optional<std::string> unavailable() {
        try {
            const SilentNameservers trial(1);
        } catch (const Unavailable& why) {
            return why.what();
        }
        return std::nullopt;
    }

    // What keeps them from being set up here.
    struct Unavailable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // `resolver_options`, when given, is the resolv.conf's options line: how
    // long glibc waits for each, and how often it asks.
    explicit SilentNameservers(int count, const std::string& resolver_options = {}) {
        if (count < 1 || count > MAX_NAMESERVERS) {
            throw std::invalid_argument("1 to 3 nameservers, as glibc reads no more");
        }
        std::ofstream resolv(dir_.path() / "resolv.conf");
        for (int host = 1; host <= count; ++host) {
            resolv << "nameserver " << ADDRESSES << host << '\n';
        }
        if (!resolver_options.empty()) {
            resolv << "options " << resolver_options << '\n';
        }
        resolv.close();
        std::ofstream(dir_.path() / "hosts") << "127.0.0.1 localhost\n::1 localhost\n";
        start_holder(count);
    }
    ~SilentNameservers() { stop_holder(); }
    SilentNameservers(const SilentNameservers&) = delete;
    SilentNameservers& operator=(const SilentNameservers&) = delete;

    // `argv` run in the namespaces that see these nameservers, from the test's
    // working directory; the process keeps the pid the command starts with.
    std::vector<std::string> command(const std::vector<std::string>& argv) const {
        std::vector<std::string> wrapped{SORAFUDA_NSENTER, "--target", std::to_string(holder_)};
        if (own_user_namespace_) {
            // The user namespace maps each id to itself: the program runs as
            // the test's own user.
            wrapped.insert(wrapped.end(), {"--user", "--preserve-credentials"});
        }
        wrapped.insert(wrapped.end(), {"--net", "--mount", "--wd", "--"});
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

    // The names asked for an IPv4 address in every query that has reached
    // them and has not been taken yet, in the order they came.
    std::vector<std::string> ipv4_names_asked() const {
        constexpr std::uint16_t IPV4_ADDRESS = 1;  // the question type A
        std::vector<std::string> names;
        for (const int socket : sockets_) {
            unsigned char query[512];
            for (ssize_t size; (size = ::recv(socket, query, sizeof query, MSG_DONTWAIT)) > 0;) {
                const auto [name, type] = question_of(query, static_cast<std::size_t>(size));
                if (type == IPV4_ADDRESS) {
                    names.push_back(name);
                }
            }
        }
        return names;
    }

  private:
    // Loopback addresses of the namespace's own, where nothing else listens.
    static constexpr const char* ADDRESSES = "127.83.72.";
    static constexpr int MAX_NAMESERVERS = 3;

    // What the holder tells the test: the step that failed and its errno, or
    // no step and the sockets alongside.
    struct Report {
        char failed[160];
        int error;
        bool own_user_namespace;
    };

    // Forks the holder. Everything it needs is made before the fork, since a
    // child of a process with threads may only make system calls.
    void start_holder(int count) {
        const std::string resolv = (dir_.path() / "resolv.conf").string();
        const std::string hosts = (dir_.path() / "hosts").string();
        const std::string uid_map =
            std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n";
        const std::string gid_map =
            std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n";
        std::array<sockaddr_in, MAX_NAMESERVERS> addresses{};
        for (int i = 0; i < count; ++i) {
            addresses[i].sin_family = AF_INET;
            addresses[i].sin_port = htons(53);
            ::inet_pton(AF_INET, (ADDRESSES + std::to_string(i + 1)).c_str(),
                        &addresses[i].sin_addr);
        }
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
        }
        const pid_t parent = ::getpid();
        holder_ = ::fork();
        if (holder_ < 0) {
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        }
        if (holder_ == 0) {
            ::close(ends[0]);
            hold(ends[1], parent, count, addresses.data(), resolv.c_str(), hosts.c_str(), uid_map,
                 gid_map);
        }
        ::close(ends[1]);
        channel_ = ends[0];
        receive_report(count);
    }

    [[noreturn]] static void hold(int channel, pid_t parent, int count,
                                  const sockaddr_in* addresses, const char* resolv,
                                  const char* hosts, const std::string& uid_map,
                                  const std::string& gid_map) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        Report report{};
        const auto fail = [&](const char* step) {
            report.error = errno;
            std::strncpy(report.failed, step, sizeof report.failed - 1);
            ::send(channel, &report, sizeof report, MSG_NOSIGNAL);
            ::_exit(1);
        };
        report.own_user_namespace = ::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) == 0;
        if (!report.own_user_namespace) {
            const int refused = errno;
            if (::geteuid() != 0 || ::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
                errno = refused;
                fail(
                    "a user namespace of the test's own was refused (the kernel makes none in "
                    "a chroot, nor where the system allows none to users who are not root)");
            }
        } else if (!write_file("/proc/self/setgroups", "deny") ||
                   !write_file("/proc/self/uid_map", uid_map.c_str()) ||
                   !write_file("/proc/self/gid_map", gid_map.c_str())) {
            fail("the user namespace's ids could not be mapped");
        }
        // The namespace's mounts go no further than itself.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail(
                "the mounts could not be kept from the system's: / is not a mount point, as in a "
                "plain chroot, where the kernel makes no user namespace either");
        }
        const int loopback = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq up{};
        std::strcpy(up.ifr_name, "lo");
        if (loopback < 0 || ::ioctl(loopback, SIOCGIFFLAGS, &up) != 0 ||
            (up.ifr_flags |= IFF_UP, ::ioctl(loopback, SIOCSIFFLAGS, &up) != 0)) {
            fail("the network namespace's loopback could not be brought up");
        }
        int sockets[MAX_NAMESERVERS];
        for (int i = 0; i < count; ++i) {
            sockets[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (sockets[i] < 0 ||
                ::bind(sockets[i], reinterpret_cast<const sockaddr*>(&addresses[i]),
                       sizeof addresses[i]) != 0) {
                fail("a nameserver's port 53 could not be bound");
            }
        }
        // A file can only be mounted over one that is there. A system with no
        // hosts file knows no name by it anyway.
        if (::mount(resolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            fail("a resolv.conf of the test's could not be mounted over /etc/resolv.conf");
        }
        if (::access("/etc/hosts", F_OK) == 0 &&
            ::mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            fail("a hosts file of the test's could not be mounted over /etc/hosts");
        }
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof sockets)]{};
        iovec data{&report, sizeof report};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(rights), sockets, sizeof(int) * count);
        if (::sendmsg(channel, &message, MSG_NOSIGNAL) < 0) {
            ::_exit(1);
        }
        // Holds the namespaces until the test closes its end.
        char ignored;
        while (::read(channel, &ignored, 1) != 0 && errno == EINTR) {
        }
        ::_exit(0);
    }

    static bool write_file(const char* path, const char* text) {
        const int file = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool written = file >= 0 && ::write(file, text, std::strlen(text)) ==
                                              static_cast<ssize_t>(std::strlen(text));
        if (file >= 0) {
            ::close(file);
        }
        return written;
    }

    void receive_report(int count) {
        Report report{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_NAMESERVERS)]{};
        iovec data{&report, sizeof report};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got;
        while ((got = ::recvmsg(channel_, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                const std::size_t fds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < fds; ++i) {
                    int socket;
                    std::memcpy(&socket, CMSG_DATA(c) + i * sizeof(int), sizeof socket);
                    sockets_.push_back(socket);
                }
            }
        }
        own_user_namespace_ = report.own_user_namespace;
        if (got != static_cast<ssize_t>(sizeof report) || report.failed[0] != '\0' ||
            static_cast<int>(sockets_.size()) != count) {
            const std::string why =
                got != static_cast<ssize_t>(sizeof report)
                    ? std::string("the namespaces' holder ended before it reported")
                    : report.failed + std::string(": ") + std::strerror(report.error);
            stop_holder();
            throw Unavailable("no silent nameserver here: " + why);
        }
    }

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
                return size > 0 ? question_of(query, static_cast<std::size_t>(size)).first : "";
            }
        }
        return std::nullopt;
    }

    // The dotted name of a DNS query's first question, length-prefixed labels
    // after the 12 bytes of its header, and its type, the two bytes after it.
    static std::pair<std::string, std::uint16_t> question_of(const unsigned char* query,
                                                             std::size_t size) {
        constexpr std::size_t HEADER_BYTES = 12;
        std::string name;
        std::size_t at = HEADER_BYTES;
        while (at < size && query[at] != 0) {
            const std::size_t length = query[at];
            if (at + 1 + length > size) {
                return {name, 0};
            }
            name += (name.empty() ? "" : ".") +
                    std::string(reinterpret_cast<const char*>(query + at + 1), length);
            at += 1 + length;
        }
        const std::uint16_t type =
            at + 2 < size ? static_cast<std::uint16_t>(query[at + 1] << 8 | query[at + 2]) : 0;
        return {name, type};
    }

    void stop_holder() {
        close_sockets();
        if (holder_ > 0) {
            ::close(channel_);  // the holder's sign to end
            int status = 0;
            while (::waitpid(holder_, &status, 0) < 0 && errno == EINTR) {
            }
            holder_ = -1;
        }
    }

    void close_sockets() {
        for (const int socket : sockets_) {
            ::close(socket);
        }
        sockets_.clear();
    }

    server::TemporaryDirectory dir_{"sorafuda-dns"};
    std::vector<int> sockets_;
    pid_t holder_ = -1;
    int channel_ = -1;
    bool own_user_namespace_ = false;
};

}  // namespace sorafuda::testing
