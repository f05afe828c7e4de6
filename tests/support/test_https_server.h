#pragma once

#include "server/throwaway_ca/temporary_directory.h"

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

// The certificate a server presents, its key, and the CA file a client is to
// trust when it talks to that server.
struct ServerCertificate {
    ServerCertificate(std::filesystem::path cert_file, std::filesystem::path key_file,
                      std::filesystem::path trusted_ca_file)
        : cert(std::move(cert_file)),
          key(std::move(key_file)),
          trusted_ca(std::move(trusted_ca_file)) {}

    std::filesystem::path cert;
    std::filesystem::path key;
    std::filesystem::path trusted_ca;
};

// A real HTTPS server on loopback with a throwaway CA of its own, whose answers
// each test scripts with a handler. Every request it sees is recorded.
class TestHttpsServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // `names` go into the server certificate's subjectAltName.
    explicit TestHttpsServer(std::vector<std::string> names = {"localhost", "127.0.0.1"});
    // Presents `certificate` instead, good or bad, with `trusted_ca` as ca_file().
    explicit TestHttpsServer(const ServerCertificate& certificate);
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
    // a stalled reply never holds up the end of a test. False when it was cut
    // short: a content provider that gets false is to give up.
    bool stall(std::chrono::milliseconds duration);

    // True once the server has begun to stop.
    bool stopping() const;

  private:
    void start(const std::filesystem::path& cert, const std::filesystem::path& key);

    // Where the throwaway CA and the server's certificate are written.
    server::TemporaryDirectory dir_{"sorafuda-test"};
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
