#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorafuda::testing {

// What the server saw of one request.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    std::string content_type;
    std::string cookie;
    int remote_port = 0;
};

// A real HTTPS server on loopback with a throwaway CA of its own, whose answers
// each test scripts with a handler. Every request it sees is recorded.
class TestHttpsServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // `names` go into the server certificate's subjectAltName.
    explicit TestHttpsServer(std::vector<std::string> names = {"localhost", "127.0.0.1"});
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    // Answers every later request; the default answers 404.
    void handle(Handler handler);

    // https://<host>:<port>
    std::string base_url(const std::string& host = "localhost") const;
    int port() const { return port_; }
    const std::filesystem::path& ca_file() const { return ca_file_; }

    std::vector<SeenRequest> requests() const;

    // Sleeps for `duration` inside a handler, or less when the server stops, so
    // a stalled reply never holds up the end of a test.
    void stall(std::chrono::milliseconds duration);

private:
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    Handler handler_;
    std::vector<SeenRequest> seen_;
};

// Replies with `status` and `body` as application/json.
TestHttpsServer::Handler reply_with(int status, std::string body);

}  // namespace sorafuda::testing
