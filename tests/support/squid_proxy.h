#pragma once

#include "server/throwaway_ca/temporary_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/listening_child.h"
#include "tests/support/loopback_ports.h"

#include <crypt.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(SORAFUDA_SQUID) || !defined(SORAFUDA_SQUID_HELPERS)
#error \
    "the build must define SORAFUDA_SQUID and SORAFUDA_SQUID_HELPERS, Debian's squid and its helpers"
#endif

// Debian's squid as an office proxy on a loopback port of its own, signing
// people in by the schemes it is given, in that order, with its own helpers,
// and logging each request it answers with the connection it came on and the
// user it signed in. Nothing of the system's squid is used: its own config,
// logs and pid file are in a temporary directory.
namespace sorafuda::testing {

enum class SquidScheme { basic, digest, ntlm, negotiate };

struct SquidOptions {
    // Offered in this order in each 407.
    std::vector<SquidScheme> schemes;
    // The one account that Basic and Digest accept; NTLM's helper accepts any
    // password, as it only tests the exchange.
    std::string user;
    std::string password;
    // For Negotiate: the proxy's keytab, and the krb5.conf that names its
    // realm; squid's helper reads copies, as the user squid runs as.
    std::filesystem::path keytab;
    std::filesystem::path krb5_config;
};

// One line of squid's log: one request it answered.
struct SquidVisit {
    // The client's address and port: one per connection.
    std::string connection;
    // "-" when the request signed in as nobody.
    std::string user;
    int status = 0;
    std::string method;
    std::string target;
};

class SquidProxy {
  public:
    static constexpr const char* REALM = "sorafuda-office";

    explicit SquidProxy(const SquidOptions& options) : port_(free_loopback_port()) {
        std::ofstream config(dir_.path() / "squid.conf");
        config << "http_port 127.0.0.1:" << port_ << "\npid_filename " << file("squid.pid")
               << "\ncache_log " << file("cache.log")
               << "\nlogformat sign_in %>a:%>p %un %>Hs %rm %ru\naccess_log stdio:"
               << file("access.log")
               << " sign_in\ncache deny all\nnetdb_filename none\npinger_enable off\n"
                  "shutdown_lifetime 0 seconds\ncoredump_dir "
               << dir_.path().string() << "\n";
        const std::string helpers = SORAFUDA_SQUID_HELPERS;
        for (const SquidScheme scheme : options.schemes) {
            switch (scheme) {
                case SquidScheme::basic:
                    write_basic_passwords(options);
                    config << "auth_param basic program " << helpers << "/basic_ncsa_auth "
                           << file("basic.passwords") << "\nauth_param basic realm " << REALM
                           << "\n";
                    break;
                case SquidScheme::digest:
                    write_digest_passwords(options);
                    config << "auth_param digest program " << helpers << "/digest_file_auth -c "
                           << file("digest.passwords") << "\nauth_param digest realm " << REALM
                           << "\n";
                    break;
                case SquidScheme::ntlm:
                    config << "auth_param ntlm program " << helpers << "/ntlm_fake_auth\n";
                    break;
                case SquidScheme::negotiate:
                    config << "auth_param negotiate program " << helpers
                           << "/negotiate_kerberos_auth -s GSS_C_NO_NAME\n";
                    break;
            }
        }
        config << "acl signed_in proxy_auth REQUIRED\nhttp_access allow signed_in\n"
                  "http_access deny all\n";
        config.close();
        std::vector<std::string> environment;
        if (!options.keytab.empty()) {
            std::filesystem::copy_file(options.keytab, dir_.path() / "proxy.keytab");
            std::filesystem::copy_file(options.krb5_config, dir_.path() / "krb5.conf");
            environment.push_back("KRB5_KTNAME=FILE:" + file("proxy.keytab"));
            environment.push_back("KRB5_CONFIG=" + file("krb5.conf"));
        }
        hand_to_squid_user();
        // squid names its shared memory by the service's name: each squid of
        // the tests has its own, so that two can run at once.
        process_.emplace(std::vector<std::string>{SORAFUDA_SQUID, "-N", "-n", service_name(), "-f",
                                                  file("squid.conf")},
                         environment, true);
        wait_until_listening();
    }
    // Killed, as squid takes seconds to end when asked, and its shared
    // memory, which it would have removed, removed after it.
    ~SquidProxy() {
        process_.reset();
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            if (entry.path().filename().string().rfind(service_name() + "-", 0) == 0) {
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    int port() const { return port_; }
    // By the name the proxy's Kerberos principal has.
    std::string url() const { return "http://localhost:" + std::to_string(port_); }

    // Every request squid has logged, in order. squid logs a request once it
    // is done with it: a tunnel once it has closed, a little after the client
    // has closed its end.
    std::vector<SquidVisit> visits() const {
        std::vector<SquidVisit> seen;
        std::ifstream in(dir_.path() / "access.log");
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            SquidVisit visit;
            fields >> visit.connection >> visit.user >> visit.status >> visit.method >>
                visit.target;
            // The connection that found squid listening, which sent nothing.
            if (visit.status != 0) {
                seen.push_back(visit);
            }
        }
        return seen;
    }

    // The log once it holds `count` requests that squid let through, or
    // whatever it holds when the wait for them is given up.
    std::vector<SquidVisit> visits_once_passed(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
        for (;;) {
            std::vector<SquidVisit> seen = visits();
            std::size_t passed = 0;
            for (const SquidVisit& visit : seen) {
                passed += visit.status == 200 ? 1 : 0;
            }
            if (passed >= count || std::chrono::steady_clock::now() > deadline) {
                return seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The log once it holds `count` requests.
    std::vector<SquidVisit> visits_once_logged(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
        for (;;) {
            std::vector<SquidVisit> seen = visits();
            if (seen.size() >= count || std::chrono::steady_clock::now() > deadline) {
                return seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // What squid and its helpers said of their work, for a failure's message.
    std::string cache_log() const {
        std::ifstream log(dir_.path() / "cache.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

  private:
    static int free_loopback_port() {
        const HeldPort held(HeldPort::Answer::refuse);
        return held.port();
    }

    std::string file(const char* name) const { return (dir_.path() / name).string(); }

    std::string service_name() const { return "sorafuda" + std::to_string(port_); }

    // basic_ncsa_auth reads crypt(3)'s SHA-512 form.
    void write_basic_passwords(const SquidOptions& options) const {
        crypt_data data{};
        const char* hashed = crypt_r(options.password.c_str(), "$6$sorafudasalt$", &data);
        if (hashed == nullptr || hashed[0] == '*') {
            throw std::runtime_error("crypt_r cannot hash with SHA-512");
        }
        std::ofstream(dir_.path() / "basic.passwords") << options.user << ':' << hashed << '\n';
    }

    // digest_file_auth -c reads user:realm:HA1, HA1 being MD5 of
    // user:realm:password; its plain form cannot hold a password with ':'.
    void write_digest_passwords(const SquidOptions& options) const {
        const std::string secret = options.user + ":" + REALM + ":" + options.password;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_md5(), nullptr);
        std::string hex;
        for (unsigned int i = 0; i < size; ++i) {
            constexpr char DIGITS[] = "0123456789abcdef";
            hex += DIGITS[digest[i] >> 4];
            hex += DIGITS[digest[i] & 0xf];
        }
        std::ofstream(dir_.path() / "digest.passwords")
            << options.user << ':' << REALM << ':' << hex << '\n';
    }

    // Started as root, squid and its helpers run as the user Debian's package
    // makes for them, who must read and write here.
    void hand_to_squid_user() const {
        if (::geteuid() != 0) {
            return;
        }
        const passwd* proxy = ::getpwnam("proxy");
        if (proxy == nullptr) {
            throw std::runtime_error("squid runs as the user proxy, and there is none");
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
            if (::chown(entry.path().c_str(), proxy->pw_uid, proxy->pw_gid) != 0) {
                throw std::runtime_error("cannot hand " + entry.path().string() + " to proxy");
            }
        }
        if (::chown(dir_.path().c_str(), proxy->pw_uid, proxy->pw_gid) != 0) {
            throw std::runtime_error("cannot hand " + dir_.path().string() + " to proxy");
        }
    }

    void wait_until_listening() {
        testing::wait_until_listening(*process_, port_, "squid", [this] { return cache_log(); });
    }

    server::TemporaryDirectory dir_{"sorafuda-squid"};
    int port_;
    std::optional<ChildProcess> process_;
};

}  // namespace sorafuda::testing
