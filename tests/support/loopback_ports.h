#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

// Loopback ports that misbehave on purpose, and the checks on ports that the
// suites share.
namespace sorafuda::testing {

// A loopback port held for as long as this lives, so that no other program can
// take it up. Bound only, it refuses every connection; listening, it takes
// them into its backlog and never answers, as a stalled server does. A port
// freed by a closed server could be taken by the next test that binds one.
class HeldPort {
  public:
    enum class Answer { refuse, stall };

    explicit HeldPort(Answer answer) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            (answer == Answer::stall && ::listen(socket_, SOMAXCONN) != 0)) {
            if (socket_ >= 0) {
                ::close(socket_);
            }
            throw std::runtime_error("cannot bind a loopback port");
        }
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(socket_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    int port() const { return port_; }

  private:
    int socket_;
    int port_ = 0;
};

class RefusingPort : public HeldPort {
  public:
    RefusingPort() : HeldPort(Answer::refuse) {}
};

// Whether something listens on the loopback `port`.
inline bool accepts_connections(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address),
                                                    sizeof address) == 0;
    if (socket >= 0) {
        ::close(socket);
    }
    return connected;
}

}  // namespace sorafuda::testing
