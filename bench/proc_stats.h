#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Readings of a running process from /proc.
namespace sorafuda::bench {

// A field of /proc/PID/status given in KiB, such as "VmRSS", "RssAnon" (the
// process's own pages) or "RssFile" (pages of mapped files: libraries, fonts).
std::optional<long> status_kib(pid_t pid, const std::string& field);

// VmRSS of `pid` in KiB.
std::optional<long> resident_kib(pid_t pid);

// utime + stime of `pid` in clock ticks.
std::optional<long long> cpu_ticks(pid_t pid);

}  // namespace sorafuda::bench
