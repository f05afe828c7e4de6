#include "bench/proc_stats.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace sorafuda::bench {

std::optional<long> status_kib(pid_t pid, const std::string& field) {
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

std::optional<long> resident_kib(pid_t pid) {
    return status_kib(pid, "VmRSS");
}

std::optional<long long> cpu_ticks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), {}};
    // The command name may hold blanks and parentheses; the fields after the last
    // ')' start with the state, field 3, so utime and stime are the 12th and 13th.
    const auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(end_of_name + 1));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoll(field);
        } else if (index == 15) {
            stime = std::stoll(field);
            return utime + stime;
        }
    }
    return std::nullopt;
}

}  // namespace sorafuda::bench
