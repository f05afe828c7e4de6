#pragma once

// Closing the program waits for the draw in flight. A request still looking up
// the service's name, or still connecting, has sent nothing yet, and a silent
// nameserver holds it for the whole connect limit; giving it up loses nothing
// the service saw. A request that has reached the service is let finish, so
// that the service's view of the exchange stays whole, and so is every request
// that starts later.
namespace sorafuda {

// Gives up every request in flight that has not yet reached the service.
// Callable from any thread.
void give_up_unconnected();

// How many times requests have been given up so far. A request notes it as it
// starts, and is given up if it has changed while the request had not yet
// reached the service.
unsigned unconnected_give_ups();

}  // namespace sorafuda
