#include "src/service/http_request.h"

#include "src/core/limits.h"
#include "src/core/startup_values.h"
#include "src/service/closable_transfer.h"
#include "src/service/libcurl_owned.h"
#include "src/service/libcurl_start.h"
#include "src/service/proxy_sign_in.h"
#include "src/service/trust_store.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace sorafuda {

namespace {

using Clock = std::chrono::steady_clock;

// How far the current connection of a transfer (the first, or one after a
// redirect) has come. Until it is up nothing of the request has reached the
// service, and the connect limit is what bounds the wait.
enum class Stage { looking_up_name, connecting, connected };

// What libcurl's callbacks of one transfer write into.
struct Receiver {
    std::string body;
    bool too_large = false;
    Stage stage = Stage::looking_up_name;
    // Once a connection of the transfer has been up, the service has seen it.
    bool reached_service = false;
    // When data last moved either way on the current connection once it was
    // up; the silence limit counts from here.
    Clock::time_point last_data;
    curl_off_t moved = 0;
    bool silent = false;
    // The draw was closed before the transfer reached the service.
    bool given_up = false;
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

// Called as a name is about to be looked up: the service's, its proxy's or a
// redirect's.
int looking_up_name(void*, void*, void* user) {
    static_cast<Receiver*>(user)->stage = Stage::looking_up_name;
    return 0;
}

// Called for each socket made to connect with, once the name has an address.
int connecting(void* user, curl_socket_t, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        static_cast<Receiver*>(user)->stage = Stage::connecting;
    }
    return CURL_SOCKOPT_OK;
}

// Called once a connection of the request is up, TLS and any proxy tunnel
// included, before the request is sent: the wait for its reply starts now,
// not when connecting began.
int connected(void* user, char*, char*, int, int) {
    auto* receiver = static_cast<Receiver*>(user);
    receiver->stage = Stage::connected;
    receiver->reached_service = true;
    receiver->last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this at every look at the transfer (limits::TRANSFER_CHECK)
// even while nothing arrives. While a connection is up it keeps the silence
// limit: libcurl's own low-speed check averages over a window, which lets a
// reply that went quiet after its first bytes hang on for twice the limit;
// this cuts at the limit.
int watch_silence(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* receiver = static_cast<Receiver*>(user);
    if (!receiver->reached_service || receiver->stage != Stage::connected) {
        return 0;  // not yet connected, or a redirect's connection: the connect limit bounds it
    }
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

// Redirects followed a bounded number of times.
void follow_redirects(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits::MAX_REDIRECTS);
}

// The connect, silence and whole-request limits (src/core/limits.h), with the
// callbacks that tell the stages apart; all kept without signals, since libcurl's way of timing out
// a name lookup with them is not safe in a program with other threads. The connect limit covers the
// name lookup too. A lookup that it cuts off, or that a close gives up, is left to end on its own
// thread: libcurl would otherwise wait for it before the request ends, and glibc tries each silent
// nameserver twice for 5 seconds.
void limit(CURL* curl, Transfer& transfer) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits::CONNECT_LIMIT.count()));
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, looking_up_name);
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_DATA, &transfer.receiver);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, connecting);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &transfer.receiver);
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

// Through the proxy the desktop names, signed in as `sign_in` says, or
// direct; gives why neither can be.
std::optional<std::string> take_route(CURL* curl, const ProxyRoute& route,
                                      const ProxySignIn& sign_in) {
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
    sign_in_to_proxy(curl, route, sign_in);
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

std::string whole_seconds(std::chrono::milliseconds duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// The host part of `url`, or the whole of it if it has none.
std::string host_of(const std::string& url) {
    const OwnedUrl parsed = parsed_url(url.c_str());
    const std::string host = parsed ? url_part(parsed.get(), CURLUPART_HOST) : std::string();
    return host.empty() ? url : host;
}

// A name lookup cut off by the connect limit: the name libcurl looks up first
// is the proxy's when there is one, and otherwise the service's, or that of
// the host a redirect sent the request to.
std::string unanswered_name(CURL* curl, const ProxyRoute& route) {
    const auto limit =
        std::min(limits::CONNECT_LIMIT, std::chrono::milliseconds(REQUEST_TIME_LIMIT));
    char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    std::string name = "the name " + host_of(url != nullptr ? url : API_BASE);
    if (route.way == ProxyRoute::Way::through_proxy) {
        name = "the proxy's name " + host_of(route.proxy);
    } else if (route.way == ProxyRoute::Way::libcurl_decides) {
        name += ", or that of a proxy the environment names,";
    }
    return name + " got no answer within " + whole_seconds(limit) + " seconds";
}

constexpr long PROXY_AUTHENTICATION_REQUIRED = 407;

// Whether the proxy refused to open the tunnel until the request signs in.
bool proxy_asks_sign_in(CURL* curl, const ProxyRoute& route) {
    long connect_code = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    return route.way == ProxyRoute::Way::through_proxy &&
           connect_code == PROXY_AUTHENTICATION_REQUIRED;
}

// What the proxy itself said to a tunnel it would not open, when a person can
// act on it: `sign_in_refusal`, the words for a 407 (proxy_sign_in.h), or for
// a proxy (tinyproxy) that refuses the credentials given with 401 whether any
// were given, which is the route's to say.
std::optional<std::string> proxy_refusal(CURL* curl, const ProxyRoute& route,
                                         const std::optional<std::string>& sign_in_refusal) {
    constexpr long UNAUTHORIZED = 401;
    if (sign_in_refusal) {
        return sign_in_refusal;
    }
    long connect_code = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (route.way != ProxyRoute::Way::through_proxy || connect_code != UNAUTHORIZED) {
        return std::nullopt;
    }
    if (route.user.empty() && route.password.empty()) {
        return "the proxy asks for a user name and password, and none is set for it";
    }
    return "the proxy refused the user name and password set for it";
}

// Whether the service's certificate failed for an authority that is not
// trusted, rather than for its name, its dates or its form.
bool untrusted_authority(CURL* curl, CURLcode code) {
    long result = X509_V_OK;
    curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result);
    switch (code == CURLE_PEER_FAILED_VERIFICATION ? result : X509_V_OK) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return true;
        default:
            return false;
    }
}

// Through a proxy, an untrusted authority is most often the proxy's own.
std::string untrusted_through_proxy() {
    const std::string trusted = CA_BUNDLE.empty() ? "the system's trusted certificates"
                                                  : "the certificates in " + CA_BUNDLE;
    return "the service's certificate is signed by an authority this computer does not trust; an "
           "office proxy that inspects HTTPS signs with an authority of its own, which must be "
           "added to " +
           trusted;
}

// What a failed transfer comes to in words: the bound it ran into, what the
// proxy said, or libcurl's own text, with the proxy it went through.
std::string failure_text(CURL* curl, CURLcode code, const Transfer& transfer,
                         const ProxyRoute& route,
                         const std::optional<std::string>& sign_in_refusal) {
    const Receiver& receiver = transfer.receiver;
    std::string text;
    if (receiver.too_large) {
        text = "reply larger than " + std::to_string(limits::MAX_REPLY_BYTES) + " bytes";
    } else if (receiver.silent) {
        text = "no reply data for " + std::to_string(limits::SILENCE_LIMIT.count()) + " seconds";
    } else if (receiver.given_up) {
        text = "given up as the program closed, before it reached the service";
    } else if (code == CURLE_OPERATION_TIMEDOUT && receiver.stage == Stage::looking_up_name) {
        text = unanswered_name(curl, route);
    } else if (auto refusal = proxy_refusal(curl, route, sign_in_refusal)) {
        text = std::move(*refusal);
    } else if (route.way == ProxyRoute::Way::through_proxy && untrusted_authority(curl, code)) {
        text = untrusted_through_proxy();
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

// One try of the request, on a handle of its own: its outcome, or the next
// try when the proxy asked it to sign in in a scheme it can answer.
std::variant<HttpOutcome, ProxySignIn> one_try(const ProxyRoute& route, const ProxySignIn& sign_in,
                                               const DrawDeadline& deadline, const std::string& url,
                                               const std::string& body, const TrustStore& trusted) {
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        return failed("cannot create a libcurl handle");
    }
    CURL* curl = handle.get();
    Transfer transfer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Every request stands alone: a new handle has no cookie engine and no
    // connection cache, and this one leaves nothing open behind it.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    collect_reply(curl, transfer);
    follow_redirects(curl);
    limit(curl, transfer);
    std::optional<std::string> problem = verify_tls(curl, trusted);
    if (!problem) {
        problem = take_route(curl, route, sign_in);
    }
    if (!problem) {
        problem = carry_body(curl, body, transfer);
    }
    if (problem) {
        return failed(std::move(*problem));
    }
    const TransferEnd end =
        perform_unless_closed(curl, transfer.receiver.reached_service, deadline);
    transfer.receiver.given_up = end.given_up;
    const CURLcode code = end.code;
    if (code != CURLE_OK) {
        std::optional<std::string> sign_in_refusal;
        if (proxy_asks_sign_in(curl, route)) {
            auto next = after_proxy_refusal(curl, route, sign_in, deadline);
            if (auto* next_try = std::get_if<ProxySignIn>(&next)) {
                return *next_try;
            }
            sign_in_refusal = std::move(std::get<std::string>(next));
            // Closed while the session's ticket was being weighed: the
            // service has still seen nothing.
            transfer.receiver.given_up = transfer.receiver.given_up || deadline.closed();
        }
        return failed(failure_text(curl, code, transfer, route, sign_in_refusal));
    }
    HttpOutcome outcome;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.completed = true;
    outcome.body = std::move(transfer.receiver.body);
    return outcome;
}

}  // namespace

HttpOutcome http_request(ProxyRoute& route, const DrawDeadline& deadline, std::string_view path,
                         std::string_view json_body) {
    if (!start_libcurl()) {
        return failed("cannot initialise libcurl");
    }
    auto trust = shared_trust_store();
    if (auto* problem = std::get_if<std::string>(&trust)) {
        return failed(std::move(*problem));
    }
    const std::string url = API_BASE + std::string(path);
    const std::string body(json_body);
    // A second try comes only after the proxy refused the first, and
    // after_proxy_refusal() gives none after a second; a draw closed meanwhile
    // gives it up before it sends anything, as it does the first.
    ProxySignIn sign_in = route.sign_in;
    for (;;) {
        auto tried = one_try(route, sign_in, deadline, url, body, std::get<TrustStore>(trust));
        if (auto* outcome = std::get_if<HttpOutcome>(&tried)) {
            if (outcome->completed && sign_in.second_try) {
                route.sign_in = {.schemes = sign_in.schemes, .with_ticket = sign_in.with_ticket};
            }
            return std::move(*outcome);
        }
        sign_in = std::get<ProxySignIn>(tried);
    }
}

}  // namespace sorafuda
