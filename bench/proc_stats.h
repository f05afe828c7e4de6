#pragma once

#include <sys/types.h>

#include <optional>

// Readings of a running process from /proc.
namespace sorafuda::bench {

// VmRSS of `pid` in KiB.
std::optional<long> resident_kib(pid_t pid);

// utime + stime of `pid` in clock ticks.
std::optional<long long> cpu_ticks(pid_t pid);

}  // namespace sorafuda::bench
