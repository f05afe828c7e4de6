#pragma once

#include "tests/support/child_process.h"
#include "tests/support/loopback_ports.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace sorafuda::testing {

// Waits until `child`, a server that says nothing once it listens (squid,
// tinyproxy, krb5kdc), takes connections on the loopback `port`: that is the
// sign. One that ends instead could not start, and is reported with its
// standard error and whatever `more_about_it` adds (a log of its own).
inline void wait_until_listening(ChildProcess& child, int port, const std::string& name,
                                 const std::function<std::string()>& more_about_it = {}) {
    const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
    while (!accepts_connections(port)) {
        if (child.wait(std::chrono::milliseconds(20))) {
            throw std::runtime_error(name +
                                     " ended: " + child.read_stderr(std::chrono::seconds(1)) +
                                     (more_about_it ? more_about_it() : std::string()));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(name + " does not listen on its port");
        }
    }
}

}  // namespace sorafuda::testing
