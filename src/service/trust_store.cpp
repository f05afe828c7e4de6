#include "src/service/trust_store.h"

#include "src/core/startup_values.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>

namespace sorafuda {

namespace {

// Identifies one version of a certificate file, so that a file replaced or
// rewritten in place is read again.
struct FileVersion {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_ns = 0;

    bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> version_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    constexpr long long NS_PER_SECOND = 1'000'000'000;
    return FileVersion{path, status.st_dev, status.st_ino, status.st_size,
                       status.st_mtim.tv_sec * NS_PER_SECOND + status.st_mtim.tv_nsec};
}

struct TrustSource {
    std::string file;
    std::string directory;
};

// Where libcurl looks when it is given no CA file of ours: the bundle and the
// hashed directory it was built with.
TrustSource system_trust_source() {
    TrustSource source;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                     curl_easy_cleanup);
    char* file = nullptr;
    char* directory = nullptr;
    if (handle && curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &file) == CURLE_OK && file) {
        source.file = file;
    }
    if (handle && curl_easy_getinfo(handle.get(), CURLINFO_CAPATH, &directory) == CURLE_OK &&
        directory) {
        source.directory = directory;
    }
    return source;
}

std::variant<TrustStore, std::string> load_store(const TrustSource& source) {
    TrustStore store(X509_STORE_new());
    if (!store) {
        return std::string("cannot create a certificate store");
    }
    if (!source.file.empty() && X509_STORE_load_file(store.get(), source.file.c_str()) != 1) {
        return "error setting certificate file: " + source.file;
    }
    if (!source.directory.empty() &&
        X509_STORE_load_path(store.get(), source.directory.c_str()) != 1) {
        return "error setting certificate path: " + source.directory;
    }
    // The flags libcurl puts on the store it fills itself, so that chains are
    // judged as they would be without the sharing.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// The store last read and which version of its file it was read from. Never
// destroyed, so that no destructor at exit has to be ordered against OpenSSL's
// own exit handler.
struct TrustCache {
    std::mutex mutex;
    std::optional<FileVersion> version;
    TrustStore store;
};

TrustCache& trust_cache() {
    static auto* const cache = new TrustCache;
    return *cache;
}

}  // namespace

std::variant<TrustStore, std::string> shared_trust_store() {
    static const TrustSource system = system_trust_source();
    const TrustSource source = CA_BUNDLE.empty() ? system : TrustSource{CA_BUNDLE, {}};
    TrustCache& cache = trust_cache();
    const std::lock_guard lock(cache.mutex);
    const std::optional<FileVersion> version =
        source.file.empty() ? FileVersion{} : version_of(source.file);
    if (!version) {
        return "error setting certificate file: " + source.file;
    }
    if (!cache.store || version != cache.version) {
        auto loaded = load_store(source);
        if (auto* problem = std::get_if<std::string>(&loaded)) {
            return std::move(*problem);
        }
        cache.store = std::move(std::get<TrustStore>(loaded));
        cache.version = version;
    }
    X509_STORE_up_ref(cache.store.get());
    return TrustStore(cache.store.get());
}

}  // namespace sorafuda
