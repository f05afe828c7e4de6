#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// What libcurl hands over to be freed, each with the call that frees it, and
// the one way the client reads a part of an address: through libcurl's own URL
// parser, which knows every form an address can take.
namespace sorafuda {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

using OwnedUrl = std::unique_ptr<CURLU, UrlDeleter>;

// The address `text` parsed, or nothing when it cannot be.
inline OwnedUrl parsed_url(const char* text) {
    OwnedUrl url(curl_url());
    if (url && curl_url_set(url.get(), CURLUPART_URL, text, 0) != CURLUE_OK) {
        url.reset();
    }
    return url;
}

// One part of `url`, or the empty text when it has none.
inline std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return {};
    }
    const std::unique_ptr<char, CurlTextDeleter> owned(text);
    return text;
}

}  // namespace sorafuda
