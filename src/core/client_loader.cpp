#include "src/core/client_loader.h"

#include "src/core/diagnostics.h"
#include "src/core/draws_open.h"
#include "src/core/private_files.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

namespace sorafuda {

namespace {

struct Loaded {
    const ClientEntry* entry = nullptr;
    std::string problem;
};

// The build names the client library's file, beside this one.
#ifndef SORAFUDA_CLIENT_LIBRARY_FILE
#error "the build must define SORAFUDA_CLIENT_LIBRARY_FILE"
#endif
constexpr const char* CLIENT_LIBRARY_FILE = SORAFUDA_CLIENT_LIBRARY_FILE;

// Set once the library's entry is known: until then no request can be in
// flight, and nothing is to be given up.
std::atomic<const ClientEntry*> loaded_entry{nullptr};

std::string last_load_error() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

// Loaded and prepared once, and never closed (see the header).
Loaded load() {
    Loaded loaded;
    void* library = dlopen(beside_core_library(CLIENT_LIBRARY_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        loaded.problem = last_load_error();
        return loaded;
    }
    loaded.entry = static_cast<const ClientEntry*>(dlsym(library, CLIENT_ENTRY_SYMBOL));
    if (loaded.entry == nullptr || loaded.entry->prepare == nullptr ||
        loaded.entry->start_route_lookup == nullptr || loaded.entry->fetch_omikuji == nullptr ||
        loaded.entry->close_draws == nullptr) {
        loaded.problem = std::string(CLIENT_LIBRARY_FILE) + " has no " + CLIENT_ENTRY_SYMBOL;
        loaded.entry = nullptr;
        return loaded;
    }
    loaded_entry.store(loaded.entry);
    loaded.entry->prepare();
    return loaded;
}

// The initialisation of a function's static is what makes a second caller wait
// for the first rather than load and prepare again.
const Loaded& prepared() {
    static const Loaded loaded = load();
    return loaded;
}

}  // namespace

bool prepare_client() {
    return prepared().entry != nullptr;
}

void start_route_lookup() {
    const Loaded& loaded = prepared();
    if (loaded.entry != nullptr) {
        loaded.entry->start_route_lookup();
    }
}

std::optional<Json> lazy_fetch_omikuji() {
    const Loaded& loaded = prepared();
    if (loaded.entry == nullptr) {
        write_diagnostic(OTP_GENERATE_FAILED, "cannot load the service client: " + loaded.problem);
        return std::nullopt;
    }
    return loaded.entry->fetch_omikuji();
}

void close_draws() {
    mark_draws_closed();
    if (const ClientEntry* entry = loaded_entry.load()) {
        entry->close_draws();
    }
}

}  // namespace sorafuda
