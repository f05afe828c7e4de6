#include "server/fortune_service/connection_registry.h"

// Connection stays incomplete here: the registry only holds pointers to it, whose deleters
// were made where each connection was.
namespace sorafuda::server {

std::shared_ptr<Connection> ConnectionRegistry::hold(
    std::uint64_t id, const std::shared_ptr<Connection>& connection) {
    const std::lock_guard lock(mutex_);
    held_.emplace(id, connection);
    return held_.size() > cap_ ? pop_oldest() : nullptr;
}

std::shared_ptr<Connection> ConnectionRegistry::release_oldest() {
    const std::lock_guard lock(mutex_);
    return pop_oldest();
}

void ConnectionRegistry::release(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    held_.erase(id);
}

std::shared_ptr<Connection> ConnectionRegistry::pop_oldest() {
    if (held_.empty()) {
        return nullptr;
    }
    std::shared_ptr<Connection> oldest = held_.begin()->second.lock();
    held_.erase(held_.begin());
    return oldest;
}

}  // namespace sorafuda::server
