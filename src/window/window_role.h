#pragma once

class QWidget;

namespace sorafuda {

// Makes `root`, the program's top-level window, a window to assistive tools:
// AT-SPI gives it the role "frame", as GTK's windows have, named by its title.
// Qt gives a top-level plain QWidget the role of a client area ("filler"), and
// screen readers then present only its title when it opens, and tools that
// look for an application's frames do not find it. UI thread only, before
// anything has asked for `root`'s accessible interface: Qt keeps the first it
// makes for a widget.
void present_as_window(QWidget* root);

}  // namespace sorafuda
