#include "server/fortune_service/connection_registry.h"

namespace sorafuda::server {

std::shared_ptr<HeldConnection> ConnectionRegistry::hold(
    std::uint64_t id, const std::shared_ptr<HeldConnection>& connection) {
    const std::lock_guard lock(mutex_);
    held_.emplace(id, connection);
    return held_.size() > cap_ ? pop_oldest() : nullptr;
}

std::shared_ptr<HeldConnection> ConnectionRegistry::release_oldest() {
    const std::lock_guard lock(mutex_);
    return pop_oldest();
}

void ConnectionRegistry::release(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    held_.erase(id);
}

std::shared_ptr<HeldConnection> ConnectionRegistry::pop_oldest() {
    if (held_.empty()) {
        return nullptr;
    }
    std::shared_ptr<HeldConnection> oldest = held_.begin()->second.lock();
    held_.erase(held_.begin());
    return oldest;
}

}  // namespace sorafuda::server
