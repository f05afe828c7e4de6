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

// Any object of this library: where it was loaded from tells where the client
// library is.
constexpr char LOCATOR = 0;

// The client library sits beside this one, in the build tree and once
// installed. The path is made here rather than left to the loader's search
// through this library's run path: the search follows whoever called dlopen,
// and that is not this library when a sanitizer's runtime intercepts the call.
std::string client_library_path() {
    Dl_info self{};
    if (dladdr(&LOCATOR, &self) == 0 || self.dli_fname == nullptr) {
        return CLIENT_LIBRARY_FILE;
    }
    const std::string core = self.dli_fname;
    return core.substr(0, core.rfind('/') + 1) + CLIENT_LIBRARY_FILE;
}

std::string last_load_error() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

// The library is loaded once and never closed: OpenSSL, which it brings in,
// leaves an exit handler behind that must still be there when the process ends.
Loaded load() {
    Loaded loaded;
    void* library = dlopen(client_library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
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
