#include "service/http_request.h"

#include "service/limits.h"
#include "service/settings.h"

#include <curl/curl.h>

#include <memory>

namespace sorafuda {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Receiver {
    std::string body;
    bool too_large = false;
};

size_t receive(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    const size_t bytes = size * count;
    if (receiver->body.size() + bytes > limits::MAX_REPLY_BYTES) {
        receiver->too_large = true;
        return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
    }
    receiver->body.append(data, bytes);
    return bytes;
}

}  // namespace

HttpOutcome http_request(std::string_view path, std::string_view json_body) {
    HttpOutcome outcome;
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        outcome.error = "cannot create a libcurl handle";
        return outcome;
    }
    CURL* curl = handle.get();
    const std::string url = API_BASE + std::string(path);
    const std::string body(json_body);
    Receiver receiver;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);

    // Only verified HTTPS, on the first hop and after every redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CA_BUNDLE.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, CA_BUNDLE.c_str());
    }
    // The program reads no environment beyond its own two settings, proxies included.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");

    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits::MAX_REDIRECTS);

    // Every request stands alone: a new handle has no cookie engine and no
    // connection cache, and this one leaves nothing open behind it.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);

    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits::CONNECT_LIMIT.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits::SILENCE_MIN_BYTES_PER_SECOND);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(limits::SILENCE_LIMIT.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(limits::REQUEST_LIMIT).count()));

    if (!body.empty()) {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        if (!headers) {
            outcome.error = "cannot build the request headers";
            return outcome;
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        if (receiver.too_large) {
            outcome.error =
                "reply larger than " + std::to_string(limits::MAX_REPLY_BYTES) + " bytes";
        } else {
            outcome.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
        }
        return outcome;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.completed = true;
    outcome.body = std::move(receiver.body);
    return outcome;
}

}  // namespace sorafuda
