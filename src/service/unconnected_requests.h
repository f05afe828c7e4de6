#pragma once

// Closing the program waits for the draw in flight. A request still looking up
// the service's name, or still connecting, has sent nothing yet, and a silent
// nameserver holds it for the whole connect limit; giving it up loses nothing
// the service saw. A request already talking to the service is let finish, so
// that the service's view of the exchange stays whole.
namespace sorafuda {

// From now on, for the rest of the process, every request that has not yet
// reached the service fails at once, and so does every later one. Callable
// from any thread, more than once.
void give_up_unconnected();

bool unconnected_given_up();

}  // namespace sorafuda
