#pragma once

class QString;
class QWidget;

namespace sorafuda {

// Tells a screen reader, in one message, what has just come to `source`. A
// message that must not wait, a failure, is `urgent`. UI thread only.
void announce(QWidget* source, const QString& text, bool urgent);

}  // namespace sorafuda
