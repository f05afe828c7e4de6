#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>

// Whether the proxy lookup, its program and what libproxy started under it,
// is at work or stuck, as the kernel's own accounts of its tasks tell: a task
// that runs, waits on a run queue for a processor, or waits on the disk is at
// work, however little of a processor a busy machine gives it; one that sleeps
// is waiting on something outside, a PAC server or a nameserver. How much work
// got done says nothing of which: a starved lookup does next to none.
namespace sorafuda {

// What the kernel says of every task (thread) of one process group at one
// moment.
struct GroupSnapshot {
    struct Task {
        // The state letter of /proc/PID/task/TID/stat: R running or runnable,
        // D in disk wait, S asleep, ...
        char state = '?';
        // The time it has run and the time it has waited on a run queue, the
        // first two fields of its schedstat; nothing when the kernel keeps no
        // such account.
        std::optional<std::chrono::nanoseconds> on_or_waiting_for_processor;
    };
    std::chrono::steady_clock::time_point when;
    // By task ID.
    std::map<pid_t, Task> tasks;
};

// The tasks of every process in process group `group`; nothing when /proc
// cannot be read.
std::optional<GroupSnapshot> snapshot_of_group(pid_t group);

// Whether the group was at work between two snapshots of it: some task was
// running or runnable at both, or ran or waited to run for most of the time
// between them (the share in src/core/limits.h), or was in disk wait at the
// later one. A task gone in between, reaped by its parent, counts for
// nothing; one that came counts from its start.
bool at_work_between(const GroupSnapshot& before, const GroupSnapshot& after);

}  // namespace sorafuda
