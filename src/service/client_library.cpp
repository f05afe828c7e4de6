#include "service/client_library.h"

#include "service/client.h"
#include "service/diagnostics.h"

#include <dlfcn.h>

#include <string>

namespace sorafuda::client_library {

namespace {

struct Loaded {
    const ClientEntry* entry = nullptr;
    std::string problem;
};

std::string last_load_error() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

// The library is loaded once and never closed: a draw may still be running in
// it while the program ends.
Loaded load() {
    Loaded loaded;
    void* library = dlopen(CLIENT_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        loaded.problem = last_load_error();
        return loaded;
    }
    loaded.entry = static_cast<const ClientEntry*>(dlsym(library, CLIENT_ENTRY_SYMBOL));
    if (loaded.entry == nullptr || loaded.entry->fetch_omikuji == nullptr) {
        loaded.problem = std::string(CLIENT_LIBRARY_FILE) + " has no " + CLIENT_ENTRY_SYMBOL;
        loaded.entry = nullptr;
    }
    return loaded;
}

}  // namespace

std::optional<Json> fetch_omikuji() {
    static const Loaded loaded = load();
    if (loaded.entry == nullptr) {
        write_diagnostic(OTP_GENERATE_FAILED, "cannot load the service client: " + loaded.problem);
        return std::nullopt;
    }
    return loaded.entry->fetch_omikuji();
}

}  // namespace sorafuda::client_library
