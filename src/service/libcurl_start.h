#pragma once

namespace sorafuda {

// Sets up libcurl, and has the process ignore SIGPIPE, on the first call in the
// process; false when libcurl cannot be set up. Requests run with
// CURLOPT_NOSIGNAL, so a peer that closes its socket while TLS writes to it must
// not end the process. Callable from any thread: Debian's libcurl is built with
// a thread-safe curl_global_init. Nothing of this is undone: the client library
// stays loaded until the process ends, and OpenSSL frees its own state then.
bool start_libcurl();

}  // namespace sorafuda
