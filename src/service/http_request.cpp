#include "src/service/http_request.h"

#include "src/core/limits.h"
#include "src/core/startup_values.h"
#include "src/service/libcurl_start.h"
#include "src/service/trust_store.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace sorafuda {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Clock = std::chrono::steady_clock;

// What libcurl's callbacks of one transfer write into.
struct Receiver {
    std::string body;
    bool too_large = false;
    // When data last moved either way on the current connection; the silence
    // limit counts from here.
    Clock::time_point last_data = Clock::now();
    curl_off_t moved = 0;
    bool silent = false;
};

// What one transfer needs besides its handle: the state libcurl's callbacks
// write into, the text of its last error and the headers of a POST.
struct Transfer {
    Receiver receiver;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
};

size_t receive(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    const size_t bytes = size * count;
    receiver->last_data = Clock::now();
    if (receiver->body.size() + bytes > limits::MAX_REPLY_BYTES) {
        receiver->too_large = true;
        return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
    }
    receiver->body.append(data, bytes);
    return bytes;
}

size_t receive_header(char*, size_t size, size_t count, void* user) {
    static_cast<Receiver*>(user)->last_data = Clock::now();
    return size * count;
}

// Where what comes back goes: the body into the transfer, up to the size
// limit; the headers nowhere, though they count as data moving; and libcurl's
// own text of a failure into the transfer's error buffer.
void collect_reply(CURL* curl, Transfer& transfer) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer.receiver);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receive_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer.receiver);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error_buffer);
}

// Called once a connection of the request (the first, or one after a redirect)
// is up: the wait for its reply starts now, not when connecting began.
int connected(void* user, char*, char*, int, int) {
    static_cast<Receiver*>(user)->last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this about once a second even while nothing arrives. Its own
// low-speed check averages over a window, which lets a reply that went quiet
// after its first bytes hang on for twice the limit; this cuts at the limit.
int watch_silence(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* receiver = static_cast<Receiver*>(user);
    const Clock::time_point now = Clock::now();
    if (downloaded + uploaded != receiver->moved) {
        receiver->moved = downloaded + uploaded;
        receiver->last_data = now;
    } else if (now - receiver->last_data >= limits::SILENCE_LIMIT) {
        receiver->silent = true;
        return 1;  // makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

// Redirects followed a bounded number of times, and the connect, silence and
// whole-request limits with the callbacks that keep them; all kept without
// signals, since libcurl's way of timing out a name lookup with them is not safe
// in a program with other threads.
void limit(CURL* curl, Transfer& transfer) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits::MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits::CONNECT_LIMIT.count()));
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer.receiver);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_silence);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer.receiver);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(REQUEST_TIME_LIMIT).count()));
}

// Hands the connection the certificates read once for the whole process, in
// place of the empty store libcurl made for it; the context takes its own
// reference.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// Only verified HTTPS, on the first hop and after every redirect, against the
// process's store: libcurl would parse the CA file again for every connection,
// so it reads none and the connection is handed the store instead. Gives why
// it cannot be so.
std::optional<std::string> verify_tls(CURL* curl, const TrustStore& trusted) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_trust_store) != CURLE_OK) {
        return "libcurl is not built with OpenSSL";
    }
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, trusted.get());
    return std::nullopt;
}

// Through the proxy the desktop names, or direct; gives why neither can be.
std::optional<std::string> take_route(CURL* curl, const ProxyRoute& route) {
    switch (route.way) {
        case ProxyRoute::Way::libcurl_decides:
            return std::nullopt;
        case ProxyRoute::Way::refused:
            return route.reason;
        case ProxyRoute::Way::direct:
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            return std::nullopt;
        case ProxyRoute::Way::through_proxy:
            break;
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, route.proxy.c_str());
    // libproxy has weighed no_proxy already; libcurl is not to weigh it again.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (!route.user.empty() || !route.password.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, route.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, route.password.c_str());
    }
    return std::nullopt;
}

// A non-empty body makes the request a POST of it as application/json; gives
// why it cannot be.
std::optional<std::string> carry_body(CURL* curl, const std::string& body, Transfer& transfer) {
    if (body.empty()) {
        return std::nullopt;
    }
    transfer.headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!transfer.headers) {
        return "cannot build the request headers";
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers.get());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return std::nullopt;
}

// What a failed transfer comes to in words: the bound it ran into, or
// libcurl's own text, with the proxy it went through.
std::string failure_text(CURLcode code, const Transfer& transfer, const ProxyRoute& route) {
    std::string text;
    if (transfer.receiver.too_large) {
        text = "reply larger than " + std::to_string(limits::MAX_REPLY_BYTES) + " bytes";
    } else if (transfer.receiver.silent) {
        text = "no reply data for " + std::to_string(limits::SILENCE_LIMIT.count()) + " seconds";
    } else {
        text = transfer.error_buffer[0] != '\0' ? transfer.error_buffer : curl_easy_strerror(code);
    }
    if (route.way == ProxyRoute::Way::through_proxy) {
        text = "through the proxy " + route.proxy + ": " + text;
    }
    return text;
}

HttpOutcome failed(std::string error) {
    HttpOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

}  // namespace

HttpOutcome http_request(const ProxyRoute& route, std::string_view path,
                         std::string_view json_body) {
    if (!start_libcurl()) {
        return failed("cannot initialise libcurl");
    }
    auto trust = shared_trust_store();
    if (auto* problem = std::get_if<std::string>(&trust)) {
        return failed(std::move(*problem));
    }
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        return failed("cannot create a libcurl handle");
    }
    CURL* curl = handle.get();
    const std::string url = API_BASE + std::string(path);
    const std::string body(json_body);
    Transfer transfer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Every request stands alone: a new handle has no cookie engine and no
    // connection cache, and this one leaves nothing open behind it.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    collect_reply(curl, transfer);
    limit(curl, transfer);
    std::optional<std::string> problem = verify_tls(curl, std::get<TrustStore>(trust));
    if (!problem) {
        problem = take_route(curl, route);
    }
    if (!problem) {
        problem = carry_body(curl, body, transfer);
    }
    if (problem) {
        return failed(std::move(*problem));
    }
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        return failed(failure_text(code, transfer, route));
    }
    HttpOutcome outcome;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.completed = true;
    outcome.body = std::move(transfer.receiver.body);
    return outcome;
}

}  // namespace sorafuda
