// Part of floor B only. A reference to libcurl that is never called keeps the
// library, and the TLS and compression libraries it pulls in, among those the
// loader maps at start-up, even under --as-needed.

#include <curl/curl.h>

extern const void* const sorafuda_floor_network_anchor;
const void* const sorafuda_floor_network_anchor = reinterpret_cast<const void*>(&curl_version);
