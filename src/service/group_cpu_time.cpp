#include "src/service/group_cpu_time.h"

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

struct Stat {
    long group = 0;
    unsigned long long cpu_ticks = 0;
};

// Fields 5 (process group) and 14 to 17 (user and system time, of
// the process and of the children it waited for) of /proc/PID/stat (proc(5)).
// The command name, field 2, may hold blanks and parentheses: the fields after
// the last ')' start with the state. False when the process has gone.
bool read_stat(const std::string& path, Stat& read) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    const char* field = std::strrchr(text, ')');
    if (field == nullptr || field[1] != ' ' || field[2] == '\0') {
        return false;
    }
    char* next = const_cast<char*>(field + 3);
    for (int number = 4; number <= 17; ++number) {
        const unsigned long long value = std::strtoull(next, &next, 10);
        if (number == 5) {
            read.group = static_cast<long>(value);
        } else if (number >= 14) {
            read.cpu_ticks += value;
        }
    }
    return true;
}

}  // namespace

std::optional<std::chrono::milliseconds> group_cpu_time(pid_t group) {
    const std::unique_ptr<DIR, DirDeleter> proc(::opendir("/proc"));
    if (!proc) {
        return std::nullopt;
    }
    unsigned long long ticks = 0;
    const std::string leader = std::to_string(group);
    while (const dirent* entry = ::readdir(proc.get())) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        const std::string process = std::string("/proc/") + entry->d_name;
        Stat stat;
        if (read_stat(
                entry->d_name == leader ? process + "/task/" + leader + "/stat" : process + "/stat",
                stat) &&
            stat.group == group) {
            ticks += stat.cpu_ticks;
        }
    }
    static const long ticks_a_second = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds(ticks * 1000 /
                                     static_cast<unsigned long long>(ticks_a_second));
}

}  // namespace sorafuda
