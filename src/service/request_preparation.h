#pragma once

namespace sorafuda {

// Does ahead of time what the first request of the process would otherwise do
// before it sends a byte: libcurl's global set-up, the trusted certificates read
// into their store, and OpenSSL's look-up of its TLS algorithms. The
// proxy lookup is started apart (start_route_lookup in client_entry.cpp): by
// a thread that has not fallen behind the UI thread. Blocks until that is done;
// callable from any thread, any number of times, each part done once. Reports
// nothing: a part that fails here fails again in the request that needs it,
// which says why.
void prepare_requests();

}  // namespace sorafuda
