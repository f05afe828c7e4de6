/*
 * Creates a uniquely named directory with mkdtemp() and deletes it with its contents on
 * destruction.
 */
#include "server/throwaway_ca/temporary_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace sorafuda::server {

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create " + pattern + ": " + std::strerror(errno));
    }
    // mkdtemp() has replaced the X's in place, so `pattern` now holds the real name.
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, since an exception leaving
    // a destructor would end the process.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace sorafuda::server
