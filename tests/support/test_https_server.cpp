/*
 * Runs an HTTPS server on a thread of its own and answers requests with a handler the test can
 * swap while it runs. Both constructors settle the CA path and pass a certificate to start(),
 * which binds, launches the listener and waits until it runs. One mutex guards the handler, the
 * request record and the stopping flag, which the server's threads share with the test.
 */
#include "tests/support/test_https_server.h"

#include "server/throwaway_ca/throwaway_ca.h"

#include <stdexcept>

namespace sorafuda::testing {

TestHttpsServer::TestHttpsServer(std::vector<std::string> names)
    : handler_(reply_with(404, R"({"error": "not found"})")) {
    const server::CertificateFiles files = server::make_throwaway_certificates(dir_.path(), names);
    ca_file_ = files.ca_cert;
    start(files.server_cert, files.server_key);
}

TestHttpsServer::TestHttpsServer(const ServerCertificate& certificate)
    : ca_file_(certificate.trusted_ca), handler_(reply_with(404, R"({"error": "not found"})")) {
    start(certificate.cert, certificate.key);
}

void TestHttpsServer::start(const std::filesystem::path& cert, const std::filesystem::path& key) {
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server_->is_valid()) {
        throw std::runtime_error("the test server cannot load its certificate");
    }
    const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
            const std::lock_guard lock(mutex_);
            seen_.push_back({request.method, request.path, request.body,
                             request.get_header_value("Content-Type"),
                             request.get_header_value("Cookie"), request.remote_port});
            // Copied so that it can run unlocked: a handler that calls stall(), stopping() or
            // handle() would otherwise deadlock on mutex_, and one slow reply would hold up the
            // others.
            handler = handler_;
        }
        handler(request, response);
    };
    server_->Get(".*", dispatch);
    server_->Post(".*", dispatch);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the test server cannot bind to loopback");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a loop that is already running.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestHttpsServer::~TestHttpsServer() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex so that a stall() between testing the flag and going to sleep cannot
        // miss the notification. Stalled handlers then return early, and join() need not sit out
        // their full durations.
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    server_->stop();
    thread_.join();
}

void TestHttpsServer::handle(Handler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::string TestHttpsServer::base_url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_);
}

std::vector<SeenRequest> TestHttpsServer::requests() const {
    const std::lock_guard lock(mutex_);
    return seen_;
}

bool TestHttpsServer::stall(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for returns the flag's final value: stall(500ms) with a stop after 200 ms gives false
    // at about 200 ms, and at once if already stopping.
    return !stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

bool TestHttpsServer::stopping() const {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

TestHttpsServer::Handler reply_with(int status, std::string body) {
    return [status, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, "application/json");
    };
}

}  // namespace sorafuda::testing
