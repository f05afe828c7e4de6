#pragma once

class QString;
class QWidget;

namespace sorafuda {

// How a message may meet what a screen reader is saying: `polite` waits for it
// to finish, `assertive` is for a message that must not wait, such as a
// failure.
enum class Urgency { polite, assertive };

// Tells a screen reader, in one message, what has just come to `source`. UI
// thread only.
void announce(QWidget* source, const QString& text, Urgency urgency);

}  // namespace sorafuda
