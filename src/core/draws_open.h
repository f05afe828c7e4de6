#pragma once

// Whether the program's draws may go on: from the window's making to its
// close. A draw whose worker has not yet begun when the window closes must
// find them closed as it begins, or it would go on to send the service what
// nobody waits for; a later window of the same process opens them again.
namespace sorafuda {

// The window calls it as it is made.
void open_draws();

// Called by close_draws() (core/client_loader.h), before it reaches the draws
// in flight.
void mark_draws_closed();

// Whether draws may go on; the client asks as each draw begins. Callable from
// any thread.
bool draws_open();

}  // namespace sorafuda
