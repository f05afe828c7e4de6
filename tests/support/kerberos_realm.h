#pragma once

#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/listening_child.h"
#include "tests/support/loopback_ports.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(SORAFUDA_KRB5KDC) || !defined(SORAFUDA_KDB5_UTIL) || \
    !defined(SORAFUDA_KADMIN_LOCAL) || !defined(SORAFUDA_KINIT) || !defined(SORAFUDA_KLIST)
#error \
    "the build must define the paths of MIT Kerberos' krb5kdc, kdb5_util, kadmin.local, kinit, klist"
#endif

// MIT Kerberos of the test's own: one KDC on a loopback port, serving two
// realms from databases in a temporary directory, with a krb5.conf that names
// only them. The office's realm knows a user and the proxy's service at
// `localhost`, HTTP/localhost, as libcurl asks for it; the other realm knows a
// user of its own and nothing of the proxy. Every key is random and lives in a
// keytab: no password is typed or passed anywhere. Slow enough (a few hundred
// milliseconds) to set up once for a test program.
namespace sorafuda::testing {

// A KDC that takes every request and answers none, as one behind a firewall
// that drops what comes back: a UDP socket of the test's on a loopback port,
// which notes when each request arrives. MIT Kerberos waits on it through
// its own retries, near half a minute, which no application can shorten.
class SilentKdc {
  public:
    SilentKdc() {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0 ||
            ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot make the silent KDC's socket");
        }
        port_ = ntohs(address.sin_port);
        listener_ = std::thread([this] { take_requests(); });
    }
    SilentKdc(const SilentKdc&) = delete;
    SilentKdc& operator=(const SilentKdc&) = delete;
    ~SilentKdc() {
        ::close(stop_[1]);
        listener_.join();
        ::close(stop_[0]);
        ::close(socket_);
    }

    int port() const { return port_; }

    // Requests that have arrived so far: one more than a test saw before is
    // the event that a client is waiting on this KDC.
    std::size_t requests() const {
        const std::lock_guard lock(mutex_);
        return arrivals_.size();
    }

    // When the request of `index`, counted from 0, arrived; it must have.
    std::chrono::steady_clock::time_point arrival(std::size_t index) const {
        const std::lock_guard lock(mutex_);
        return arrivals_.at(index);
    }

  private:
    void take_requests() {
        for (;;) {
            pollfd ready[] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0 || ready[1].revents != 0) {
                return;
            }
            char request[65536];
            if (::recv(socket_, request, sizeof request, 0) >= 0) {
                const std::lock_guard lock(mutex_);
                arrivals_.push_back(std::chrono::steady_clock::now());
            }
        }
    }

    int socket_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    std::thread listener_;
};

class KerberosRealm {
  public:
    static constexpr const char* REALM = "OFFICE.TEST";
    static constexpr const char* OTHER_REALM = "ELSEWHERE.TEST";
    static constexpr const char* USER = "alice";
    static constexpr const char* OTHER_USER = "bob";
    // The proxy's host as the client names it, which is its principal's.
    static constexpr const char* PROXY_HOST = "localhost";

    KerberosRealm() : port_(free_loopback_port()) {
        write_config();
        for (const char* realm : {REALM, OTHER_REALM}) {
            run({SORAFUDA_KDB5_UTIL, "-r", realm, "-d", database(realm).string(), "create", "-s",
                 "-P", "master-key-of-a-throwaway-realm"},
                "");
        }
        const std::string proxy_service = std::string("HTTP/") + PROXY_HOST;
        // Each ktadd gives the service a new key: the first keytab is left
        // with the key before the one tickets are made for.
        kadmin(REALM,
               {"addprinc -randkey " + std::string(USER), "addprinc -randkey " + proxy_service,
                "ktadd -k " + stale_proxy_keytab().string() + " " + proxy_service,
                "ktadd -k " + proxy_keytab().string() + " " + proxy_service,
                "ktadd -k " + user_keytab(REALM).string() + " " + USER});
        kadmin(OTHER_REALM, {"addprinc -randkey " + std::string(OTHER_USER),
                             "ktadd -k " + user_keytab(OTHER_REALM).string() + " " + OTHER_USER});
        kdc_.emplace(
            std::vector<std::string>{SORAFUDA_KRB5KDC, "-n", "-r", REALM, "-r", OTHER_REALM},
            environment(), true);
        wait_until_listening();
    }
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    // What a program needs to find this realm and its KDC.
    std::vector<std::string> environment() const {
        return {"KRB5_CONFIG=" + config().string(),
                "KRB5_KDC_PROFILE=" + (dir_.path() / "kdc.conf").string()};
    }

    // The krb5.conf that names the two realms and their KDC.
    std::filesystem::path config() const { return dir_.path() / "krb5.conf"; }

    // The krb5.conf that names the same realms with silent_kdc() for their
    // KDC: a ticket got with config() must then be used as it is, and one for
    // a service not yet in the cache waits on a KDC that never answers.
    std::filesystem::path silent_config() const { return dir_.path() / "krb5-silent.conf"; }
    const SilentKdc& silent_kdc() const { return silent_kdc_; }

    // The keytab of the proxy's service, HTTP/localhost in the office's realm.
    std::filesystem::path proxy_keytab() const { return dir_.path() / "proxy.keytab"; }
    // A keytab of the proxy's service holding only a key it no longer has, as
    // a proxy has when its key was changed and the keytab not renewed.
    std::filesystem::path stale_proxy_keytab() const { return dir_.path() / "stale.keytab"; }

    // A credential cache at `cache` holding the user of `realm`'s ticket, as
    // kinit gives it at a login, valid for `lifetime`.
    void sign_in(const std::string& realm, const std::filesystem::path& cache,
                 const std::string& lifetime = "1h") const {
        const std::string user = realm == REALM ? USER : OTHER_USER;
        run({SORAFUDA_KINIT, "-l", lifetime, "-k", "-t", user_keytab(realm).string(),
             user + "@" + realm},
            cache.string());
    }

    // Waits until the ticket in `cache` has expired for the KDC too. klist
    // holds a ticket expired from the second it ends in; the KDC takes it
    // until that second is over.
    void wait_until_expired(const std::filesystem::path& cache) const {
        const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
        while (run_for_status({SORAFUDA_KLIST, "-s"}, cache.string()) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the ticket in " + cache.string() + " does not expire");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::time_t expired_by = std::time(nullptr);
        while (std::time(nullptr) <= expired_by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

  private:
    static int free_loopback_port() {
        const HeldPort held(HeldPort::Answer::refuse);
        return held.port();
    }

    std::filesystem::path database(const std::string& realm) const {
        return dir_.path() / (realm + ".db");
    }
    std::filesystem::path user_keytab(const std::string& realm) const {
        return dir_.path() / (realm + ".user.keytab");
    }

    // No DNS and no reverse lookups: the proxy's name is its principal's as
    // written, wherever it resolves.
    void write_config() const {
        const std::string kdc = "127.0.0.1:" + std::to_string(port_);
        write_krb5_config(config(), kdc);
        write_krb5_config(silent_config(), "127.0.0.1:" + std::to_string(silent_kdc_.port()));
        std::ofstream profile(dir_.path() / "kdc.conf");
        profile << "[kdcdefaults]\n\tkdc_listen = " << kdc << "\n\tkdc_tcp_listen = " << kdc
                << "\n[realms]\n";
        for (const char* realm : {REALM, OTHER_REALM}) {
            const std::string name(realm);
            profile << '\t' << realm << " = {\n\t\tdatabase_name = " << database(name).string()
                    << "\n\t\tkey_stash_file = " << (dir_.path() / (name + ".stash")).string()
                    << "\n\t\tacl_file = " << (dir_.path() / "kadm5.acl").string() << "\n\t}\n";
        }
        profile << "[logging]\n\tkdc = FILE:" << (dir_.path() / "kdc.log").string() << "\n";
    }

    static void write_krb5_config(const std::filesystem::path& path, const std::string& kdc) {
        std::ofstream krb5(path);
        krb5 << "[libdefaults]\n\tdefault_realm = " << REALM
             << "\n\trdns = false\n\tdns_canonicalize_hostname = false\n"
                "\tdns_lookup_kdc = false\n\tdns_lookup_realm = false\n[realms]\n";
        for (const char* realm : {REALM, OTHER_REALM}) {
            krb5 << '\t' << realm << " = {\n\t\tkdc = " << kdc << "\n\t}\n";
        }
        krb5 << "[domain_realm]\n\t" << PROXY_HOST << " = " << REALM << "\n";
    }

    // kadmin.local reads the commands from standard input; only one -q is
    // honoured.
    void kadmin(const std::string& realm, const std::vector<std::string>& commands) const {
        const std::filesystem::path script = dir_.path() / "kadmin.commands";
        {
            std::ofstream out(script);
            for (const std::string& command : commands) {
                out << command << '\n';
            }
        }
        run({"/bin/sh", "-c", "exec \"$0\" -r \"$1\" -d \"$2\" < \"$3\"", SORAFUDA_KADMIN_LOCAL,
             realm, database(realm).string(), script.string()},
            "");
        for (const std::string& command : commands) {
            const auto keytab_at = command.find(" -k ");
            if (keytab_at != std::string::npos) {
                const std::string rest = command.substr(keytab_at + 4);
                if (!std::filesystem::exists(rest.substr(0, rest.find(' ')))) {
                    throw std::runtime_error("kadmin.local made no keytab for: " + command);
                }
            }
        }
    }

    int run_for_status(const std::vector<std::string>& argv, const std::string& cache) const {
        std::vector<std::string> env = environment();
        if (!cache.empty()) {
            env.push_back("KRB5CCNAME=FILE:" + cache);
        }
        ChildProcess child(argv, env, true);
        const std::optional<int> status = child.wait(READY_TIMEOUT);
        if (!status) {
            throw std::runtime_error(argv.front() + " did not end");
        }
        return *status;
    }

    void run(const std::vector<std::string>& argv, const std::string& cache) const {
        std::vector<std::string> env = environment();
        if (!cache.empty()) {
            env.push_back("KRB5CCNAME=FILE:" + cache);
        }
        ChildProcess child(argv, env, true);
        const std::string errors = child.read_stderr(READY_TIMEOUT);
        const std::optional<int> status = child.wait(READY_TIMEOUT);
        if (status != 0) {
            throw std::runtime_error(argv.front() + " failed: " + errors);
        }
    }

    void wait_until_listening() { testing::wait_until_listening(*kdc_, port_, "krb5kdc"); }

    server::TemporaryDirectory dir_{"sorafuda-kerberos"};
    SilentKdc silent_kdc_;
    int port_;
    std::optional<ChildProcess> kdc_;
};

}  // namespace sorafuda::testing
