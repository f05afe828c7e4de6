#include "server/fortune_service/log_sink.h"

#include <iostream>
#include <mutex>
#include <string>

namespace sorafuda::server {

void log_to_stderr(std::string_view line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    // One write per line: standard error is unbuffered.
    std::cerr << (std::string(line) + '\n');
}

}  // namespace sorafuda::server
