#include "src/core/private_files.h"

#include <dlfcn.h>

namespace sorafuda {

namespace {

// Any object of this library: where it was loaded from tells where it is.
constexpr char LOCATOR = 0;

}  // namespace

std::string beside_core_library(std::string_view file) {
    Dl_info self{};
    if (dladdr(&LOCATOR, &self) == 0 || self.dli_fname == nullptr) {
        return std::string(file);
    }
    const std::string core = self.dli_fname;
    return core.substr(0, core.rfind('/') + 1) + std::string(file);
}

}  // namespace sorafuda
