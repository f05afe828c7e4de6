#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace sorafuda::server {

class Connection;

// Every connection held, oldest first, so that the cap and a shortage of descriptors can close
// the one that has waited longest. Connections run on threads of their own; this is the one
// thing they share, hence the lock.
class ConnectionRegistry {
  public:
    explicit ConnectionRegistry(std::size_t cap) : cap_(cap) {}

    // Holds `connection`; returns the oldest one held when that goes past the cap, for the
    // caller to drop.
    std::shared_ptr<Connection> hold(std::uint64_t id,
                                     const std::shared_ptr<Connection>& connection);

    // The oldest connection held, now no longer counted, or none (also when it is already
    // going away by itself).
    std::shared_ptr<Connection> release_oldest();

    void release(std::uint64_t id);

  private:
    std::shared_ptr<Connection> pop_oldest();

    const std::size_t cap_;
    std::mutex mutex_;
    // Ids rise with each accept, so the first entry is the oldest.
    std::map<std::uint64_t, std::weak_ptr<Connection>> held_;
};

}  // namespace sorafuda::server
