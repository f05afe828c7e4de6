#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// Readings of a running process, or of one of its threads, from /proc: for the tests and the
// benchmarks alike.
namespace sorafuda::testing {

// The fields of /proc/PID/stat (or /proc/PID/task/TID/stat) that are read here.
struct ProcStat {
    char state = 0;
    pid_t ppid = 0;
    pid_t group = 0;
    // User and system CPU time, in clock ticks.
    long long utime = 0;
    long long stime = 0;
    int nice = 0;

    std::chrono::duration<double> cpu_time() const {
        return std::chrono::duration<double>(static_cast<double>(utime + stime) /
                                             static_cast<double>(::sysconf(_SC_CLK_TCK)));
    }
};

// The whole of a file under /proc; nothing when it cannot be read. A process
// that ends between the open and the read makes read() fail with ESRCH, and
// libstdc++'s file buffer throws for that rather than set the stream's state.
inline std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    try {
        return std::string(std::istreambuf_iterator<char>(file), {});
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

// Nothing when the file cannot be read, as when the process has gone.
inline std::optional<ProcStat> read_proc_stat(const std::filesystem::path& stat_file) {
    const std::string stat = read_proc_file(stat_file).value_or("");
    // The command name, field 2, may hold blanks and parentheses; the fields after the last
    // ')' start with the state, field 3 (proc(5)).
    const auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(end_of_name + 1));
    ProcStat read;
    std::string skipped;
    fields >> read.state >> read.ppid >> read.group;
    for (int field = 6; field < 14; ++field) {
        fields >> skipped;
    }
    fields >> read.utime >> read.stime;
    for (int field = 16; field < 19; ++field) {
        fields >> skipped;
    }
    fields >> read.nice;
    if (!fields) {
        return std::nullopt;
    }
    return read;
}

inline std::optional<ProcStat> read_proc_stat(pid_t pid) {
    return read_proc_stat(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
}

// Every process /proc lists, alive or a zombie, with its reading.
inline std::map<pid_t, ProcStat> every_process() {
    std::map<pid_t, ProcStat> processes;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (const auto stat = read_proc_stat(entry.path() / "stat")) {
            processes[std::stoi(name)] = *stat;
        }
    }
    return processes;
}

// Live children of `parent`, each by the file name of the program it runs.
inline std::map<std::string, pid_t> children_of(pid_t parent) {
    std::map<std::string, pid_t> children;
    for (const auto& [pid, stat] : every_process()) {
        if (stat.ppid == parent && stat.state != 'Z') {
            std::error_code ignored;
            const auto program =
                std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
            children[program.filename().string()] = pid;
        }
    }
    return children;
}

// The processes of the process group `group`, zombies among them.
inline std::vector<pid_t> processes_in_group(pid_t group) {
    std::vector<pid_t> members;
    for (const auto& [pid, stat] : every_process()) {
        if (stat.group == group) {
            members.push_back(pid);
        }
    }
    return members;
}

// A field of /proc/PID/status given in KiB, such as "VmRSS", "RssAnon" (the process's own
// pages) or "RssFile" (pages of mapped files: libraries, fonts).
inline std::optional<long> status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string label = field + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(label, 0) == 0) {
            return std::stol(line.substr(label.size()));
        }
    }
    return std::nullopt;
}

// Whether a file whose name holds `name` is mapped into the process `pid` ("self" for this one).
inline bool maps_file(const std::string& pid, const std::string& name) {
    std::ifstream maps("/proc/" + pid + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace sorafuda::testing
