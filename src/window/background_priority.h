#pragma once

namespace sorafuda {

// Puts the calling thread a little behind the UI thread for the processor, for
// the client's preparation: the client's loading lands just as the UI thread
// paints, and on a machine with few cores the paint would otherwise wait for
// it. Only for work of the thread's own: a process the thread starts takes its
// priority for good. Failing only costs the UI thread some smoothness on a
// busy machine, so it is not reported.
void fall_behind_the_ui_thread();

}  // namespace sorafuda
