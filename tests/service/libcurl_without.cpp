// Makes the libcurl of a process that preloads it say of itself that it was
// built without the features SORAFUDA_LIBCURL_WITHOUT names ("NTLM",
// "SPNEGO", comma-separated), as a distribution's build without them would:
// for the tests of a proxy asking for a scheme this system's libcurl does not
// offer. Only what curl_version_info reports changes.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

extern "C" curl_version_info_data* curl_version_info(CURLversion age) {
    using Real = curl_version_info_data* (*)(CURLversion);
    // The client's library, which the program loads with its own scope,
    // brought libcurl in: that is where the real one is.
    void* libcurl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    const auto real =
        libcurl != nullptr ? reinterpret_cast<Real>(dlsym(libcurl, "curl_version_info")) : nullptr;
    if (real == nullptr) {
        std::abort();
    }
    static curl_version_info_data changed;
    curl_version_info_data* info = real(age);
    const char* without = std::getenv("SORAFUDA_LIBCURL_WITHOUT");
    if (info == nullptr || without == nullptr) {
        return info;
    }
    changed = *info;
    const std::string_view names = without;
    if (names.find("NTLM") != std::string_view::npos) {
        changed.features &= ~CURL_VERSION_NTLM;
    }
    if (names.find("SPNEGO") != std::string_view::npos) {
        changed.features &= ~(CURL_VERSION_SPNEGO | CURL_VERSION_GSSAPI | CURL_VERSION_KERBEROS5);
    }
    return &changed;
}
