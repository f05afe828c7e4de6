#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace sorafuda {

// Processor time the processes of one process group have used so far, as
// /proc tells, with that of the children they have waited for: whether the
// lookup program, and the programs libproxy started under it, are at work or
// waiting on something outside them. Of the group's leader, the lookup
// program, only its main thread, which asks libproxy, is counted: a
// sanitizer's runtime keeps a thread of its own there that wakes now and then.
// Nothing when /proc cannot be read.
std::optional<std::chrono::milliseconds> group_cpu_time(pid_t group);

}  // namespace sorafuda
