#pragma once

namespace sorafuda {

// Puts the calling thread a little behind the UI thread for the processor, for
// the window's worker threads: the client's loading and its first requests land
// just as the UI thread paints, and on a machine with few cores the paint would
// otherwise wait for them. Failing only costs the UI thread some smoothness on a
// busy machine, so it is not reported.
void fall_behind_the_ui_thread();

}  // namespace sorafuda
