#pragma once

#include <atomic>
#include <chrono>

// Closing the program waits for the draw in flight. A draw that has sent the
// service nothing yet, still asking for its route, looking up the service's
// name or connecting, loses nothing the service saw when it is given up, and
// a PAC server or a nameserver that never answers would hold it, and the
// program's end, for a whole limit. A request that has reached the service is
// let finish, so that the service's view of the exchange stays whole; none
// starts after the close.
namespace sorafuda {

// What one draw's stages ask whether to go on: made as the draw starts and
// handed to the route lookup and to each request, which each keep their own
// limit from src/core/limits.h, counted from when the stage starts, and stop
// with their own line when it says no. The close is an event: close_event()
// becomes readable, so a stage that waits on a descriptor wakes at once.
class DrawDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    DrawDeadline();
    ~DrawDeadline();
    DrawDeadline(const DrawDeadline&) = delete;
    DrawDeadline& operator=(const DrawDeadline&) = delete;

    // When a stage of `limit` that starts now must end.
    static Clock::time_point stage_end(std::chrono::milliseconds limit) {
        return Clock::now() + limit;
    }

    // Whether the program has been closed since the draw started.
    bool closed() const { return closed_.load(); }

    // A descriptor that becomes readable once the draw is closed, to poll
    // beside what a stage waits on; -1 when none could be made, and then a
    // stage sees the close at its next look.
    int close_event() const { return close_event_; }

    // Called by close_every_draw().
    void close();

  private:
    std::atomic<bool> closed_{false};
    int close_event_ = -1;
};

// Closes every draw in flight (see DrawDeadline). The program calls it as it
// closes, before it waits for its draw. Callable from any thread.
void close_every_draw();

// Milliseconds from now until `end` for poll()'s timeout, at least 0, and at
// most `longest`.
int poll_timeout(DrawDeadline::Clock::time_point end, std::chrono::milliseconds longest);

}  // namespace sorafuda
