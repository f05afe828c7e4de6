// sorafuda-launch: what the menu entry runs, so that it draws on a desktop where
// nothing has been set up. A session that names a fortune service
// (SORAFUDA_API_BASE, through environment.d or a profile) gets the window on
// that service, with its SORAFUDA_CA_BUNDLE, and no service is started; a
// session that names none gets the window on a private local service, as
// sorafuda-try-local gives it.
//
// This process becomes the program it picks, so nothing of it is left to
// outlive the window, and the signals a desktop sends reach the program that
// knows what to stop.

#include "src/core/settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr auto PROGRAM = "sorafuda-launch";
constexpr auto WINDOW = "sorafuda";
constexpr auto TRY_LOCAL = "sorafuda-try-local";
constexpr int EXIT_FAILURE_TO_START = 1;
constexpr int EXIT_USAGE = 2;

}  // namespace

int main(int argc, char**) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s (it takes no arguments)\n", PROGRAM);
        return EXIT_USAGE;
    }
    // An empty value counts as unset, as it does for the window.
    const char* api_base = std::getenv(sorafuda::API_BASE_VARIABLE);
    const bool service_named = api_base != nullptr && *api_base != '\0';

    // Both programs sit beside this one, in the build tree as once installed.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "%s: cannot find where it is installed: %s\n", PROGRAM,
                     error.message().c_str());
        return EXIT_FAILURE_TO_START;
    }
    const std::string program = self.parent_path() / (service_named ? WINDOW : TRY_LOCAL);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "%s: cannot run %s: %s\n", PROGRAM, program.c_str(), std::strerror(errno));
    return EXIT_FAILURE_TO_START;
}
