/*
 * Keeps a process-wide set of the live draws, which one call closes together; the constructor
 * enters a draw and the destructor removes it, under one mutex.
 */
#include "src/service/draw_deadline.h"

#include "src/core/draws_open.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace sorafuda {

namespace {

// The draws in flight, which a close reaches.
std::mutex draws_mutex;
std::set<DrawDeadline*>& draws() {
    static std::set<DrawDeadline*> the_draws;
    return the_draws;
}

}  // namespace

DrawDeadline::DrawDeadline() : close_event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    const std::lock_guard lock(draws_mutex);
    draws().insert(this);
    // After the insertion: a close that comes later finds it in the set.
    if (!draws_open()) {
        // close() takes no lock, so calling it with draws_mutex held cannot deadlock.
        close();
    }
}

DrawDeadline::~DrawDeadline() {
    {
        // Removed before the descriptor is closed, so close_every_draw() never writes to a reused
        // number.
        const std::lock_guard lock(draws_mutex);
        draws().erase(this);
    }
    if (close_event_ >= 0) {
        ::close(close_event_);
    }
}

void DrawDeadline::close() {
    // Set before the event, so a stage it wakes finds closed() true.
    closed_.store(true);
    if (close_event_ >= 0) {
        ::eventfd_write(close_event_, 1);
    }
}

void close_every_draw() {
    const std::lock_guard lock(draws_mutex);
    for (DrawDeadline* draw : draws()) {
        draw->close();
    }
}

int poll_timeout(DrawDeadline::Clock::time_point end, std::chrono::milliseconds longest) {
    // Rounded up: 0.4 ms left gives 1, not a 0 that would make poll() spin.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - DrawDeadline::Clock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds::zero(), longest).count());
}

}  // namespace sorafuda
