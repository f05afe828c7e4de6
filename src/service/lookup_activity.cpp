#include "src/service/lookup_activity.h"

#include "src/core/limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace sorafuda {

namespace {

struct DirDeleter {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A small file of /proc whole, or nothing once its task has gone.
std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got <= 0) {
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(got));
}

// The state (field 3) and process group (field 5) of a stat file (proc(5)).
// The command name, field 2, may hold blanks and parentheses: the fields
// after the last ')' start with the state.
struct Stat {
    char state = '?';
    long group = 0;
};

std::optional<Stat> read_stat(const std::string& path) {
    const std::optional<std::string> text = read_small_file(path);
    const std::size_t end_of_name = text ? text->rfind(')') : std::string::npos;
    if (end_of_name == std::string::npos || end_of_name + 4 >= text->size()) {
        return std::nullopt;
    }
    Stat stat;
    stat.state = (*text)[end_of_name + 2];
    char* next = nullptr;
    std::strtol(text->c_str() + end_of_name + 4, &next, 10);  // the parent
    stat.group = std::strtol(next, nullptr, 10);
    return stat;
}

std::optional<std::chrono::nanoseconds> read_schedstat(const std::string& path) {
    const std::optional<std::string> text = read_small_file(path);
    if (!text) {
        return std::nullopt;
    }
    char* next = nullptr;
    const unsigned long long ran = std::strtoull(text->c_str(), &next, 10);
    const unsigned long long waited = std::strtoull(next, &next, 10);
    return std::chrono::nanoseconds(ran + waited);
}

bool is_number(const char* name) {
    return name[0] >= '1' && name[0] <= '9';
}

void add_tasks(const std::string& process, GroupSnapshot& snapshot) {
    const std::unique_ptr<DIR, DirDeleter> tasks(::opendir((process + "/task").c_str()));
    if (!tasks) {
        return;
    }
    while (const dirent* entry = ::readdir(tasks.get())) {
        if (!is_number(entry->d_name)) {
            continue;
        }
        const std::string task = process + "/task/" + entry->d_name;
        if (const auto stat = read_stat(task + "/stat")) {
            snapshot.tasks[static_cast<pid_t>(std::atol(entry->d_name))] = {
                stat->state, read_schedstat(task + "/schedstat")};
        }
    }
}

}  // namespace

std::optional<GroupSnapshot> snapshot_of_group(pid_t group) {
    const std::unique_ptr<DIR, DirDeleter> proc(::opendir("/proc"));
    if (!proc) {
        return std::nullopt;
    }
    GroupSnapshot snapshot;
    snapshot.when = std::chrono::steady_clock::now();
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!is_number(entry->d_name)) {
            continue;
        }
        const std::string process = std::string("/proc/") + entry->d_name;
        const auto stat = read_stat(process + "/stat");
        if (stat && stat->group == group) {
            add_tasks(process, snapshot);
        }
    }
    return snapshot;
}

bool at_work_between(const GroupSnapshot& before, const GroupSnapshot& after) {
    const auto between = after.when - before.when;
    for (const auto& [id, task] : after.tasks) {
        const auto earlier = before.tasks.find(id);
        const bool seen_before = earlier != before.tasks.end();
        // Waiting on a run queue is counted only once the task gets a turn,
        // which a starved one may not get for the whole check: that it was
        // runnable at both looks tells it. A task asleep that wakes for
        // microseconds is seldom caught runnable at two looks in a row.
        if (task.state == 'D' ||
            (task.state == 'R' && seen_before && earlier->second.state == 'R')) {
            return true;
        }
        if (!task.on_or_waiting_for_processor) {
            continue;
        }
        const auto now = *task.on_or_waiting_for_processor;
        // A task's account never falls: one that did is another task that
        // took a number freed meanwhile.
        const auto then = seen_before && earlier->second.on_or_waiting_for_processor &&
                                  *earlier->second.on_or_waiting_for_processor <= now
                              ? *earlier->second.on_or_waiting_for_processor
                              : std::chrono::nanoseconds::zero();
        if ((now - then) * 100 >= between * limits::PROXY_LOOKUP_AT_WORK_PERCENT) {
            return true;
        }
    }
    return false;
}

}  // namespace sorafuda
