#pragma once

#include <functional>

class QWidget;

namespace sorafuda {

// Runs `task` once on the UI thread, after `window` has painted its first
// frame and the event loop has handled every event already waiting (the
// frame's own flush among them), so that the first frame never waits for it.
// Dropped if `window` goes first. UI thread only.
void after_first_frame(QWidget* window, std::function<void()> task);

}  // namespace sorafuda
