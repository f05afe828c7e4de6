/*
 * Makes a draw's three HTTPS requests straight through libcurl and turns a failure into an
 * exception. Each request owns one easy handle and one Transfer on the stack, which the callbacks
 * reach through their user pointer: they stamp the time of the last traffic, and the progress
 * callback aborts once that stamp is too old. The order of the requests matters, since the second
 * body carries the OTP out of the first reply.
 */
#include "bench/bare_requests.h"

#include "src/core/limits.h"
#include "src/core/startup_values.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>

// The client's requests written again, so that the floor shares no code with
// what it is a floor for; the bounds on them are the client's own, which keeps
// the two a like-for-like pair.
namespace sorafuda::bench {

namespace {

constexpr long HTTP_OK = 200;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Clock = std::chrono::steady_clock;

// The client's silence watch: the time of the last byte moved either way.
struct Transfer {
    std::string body;
    Clock::time_point last_data = Clock::now();
    curl_off_t moved = 0;
};

size_t receive(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer->last_data = Clock::now();
    // A body of exactly MAX_REPLY_BYTES still fits. Returning 0 for a non-empty chunk makes
    // libcurl stop with a write error, so bare_request throws and the partial body is lost.
    if (transfer->body.size() + bytes > limits::MAX_REPLY_BYTES) {
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Headers count as traffic but not towards MAX_REPLY_BYTES; returning less than the full size
// would abort the transfer.
size_t receive_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return size * count;
}

// Runs once a connection is ready and before the request goes out, so the wait for the reply
// starts with a fresh silence clock.
int connected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int watch_silence(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    // The counts are running totals: if 120 bytes went up since the last call, 120 != 0 renews the
    // stamp; at the next call 120 == 120, and the stamp's age decides. A non-zero return aborts
    // the transfer.
    if (downloaded + uploaded != transfer->moved) {
        transfer->moved = downloaded + uploaded;
        transfer->last_data = now;
        return 0;
    }
    return now - transfer->last_data >= limits::SILENCE_LIMIT ? 1 : 0;
}

std::string checked(const BareReply& reply, const char* what) {
    if (reply.status != HTTP_OK) {
        throw std::runtime_error(std::string(what) + " gave HTTP status " +
                                 std::to_string(reply.status));
    }
    return reply.body;
}

}  // namespace

BareReply bare_request(const std::string& url, const std::string& ca_bundle,
                       const std::string& json_body) {
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        throw std::runtime_error("curl_easy_init failed");
    }
    CURL* curl = handle.get();
    BareReply reply;
    Transfer transfer;
    // Starts empty, so that an empty buffer after a failure means libcurl gave no detail and the
    // code's general text is used.
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which would be unsafe when draws run on
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits::MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits::CONNECT_LIMIT.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receive_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_silence);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default, and without them watch_silence would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Caps the whole transfer, even one whose bytes keep trickling in and so never falls silent.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(limits::REQUEST_LIMIT).count()));
    if (!json_body.empty()) {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        // libcurl keeps only the pointer, so json_body, like the header list, must live until the
        // transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(json_body.size()));
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        throw std::runtime_error(
            url + ": " + (error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code)));
    }
    // A 404 still returns normally here; checked is what rejects it.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(transfer.body);
    return reply;
}

void bare_draw(const std::string& api_base, const std::string& ca_bundle,
               const std::string& user_id) {
    const nlohmann::json who = {{"appName", APP_NAME}, {"userId", user_id}};
    const auto generated = nlohmann::json::parse(
        checked(bare_request(api_base + "/api/otp/generate", ca_bundle, who.dump()), "generate"));
    nlohmann::json verify = who;
    // Copied as a JSON value, so a number stays a number; at throws when the reply has no otp.
    verify["otp"] = generated.at("otp");
    checked(bare_request(api_base + "/api/otp/verify", ca_bundle, verify.dump()), "verify");
    if (checked(bare_request(api_base + "/api/v2/omikuji", ca_bundle, {}), "fortune").empty()) {
        throw std::runtime_error("the fortune reply was empty");
    }
}

}  // namespace sorafuda::bench
