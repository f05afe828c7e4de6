#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include <httplib.h>

namespace sorafuda::testing {

// How long a test's client waits for its TCP connection on loopback, which the kernel makes
// at once while the service listens: it bounds a hang only. Under a second, because
// cpp-httplib 0.41 (Debian unstable) resolves even a numeric address through glibc's
// getaddrinfo_a when the bound has whole seconds, and ThreadSanitizer never sees the
// threads glibc starts for it: it crashes in their first malloc.
constexpr std::chrono::microseconds CONNECT_TIMEOUT{999'999};

// An HTTPS client of the service on 127.0.0.1:`port` that trusts only `ca` and verifies the
// service's certificate against it, as the desktop client does.
inline std::unique_ptr<httplib::SSLClient> verified_client(int port,
                                                           const std::filesystem::path& ca) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(ca.string());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(CONNECT_TIMEOUT);
    client->set_read_timeout(std::chrono::seconds(5));
    return client;
}

}  // namespace sorafuda::testing
