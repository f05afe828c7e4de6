#pragma once

#include <QFont>

namespace sorafuda {

// The family every text of the window asks for, so that a machine that has it
// uses it.
inline constexpr auto FONT_FAMILY = "Noto Sans JP";
// The same design under the name Debian's fonts-noto-cjk gives it. Without a
// stand-in Qt would take the kana and kanji from it by its fallback for each
// character, and every Latin letter and digit from the system's default sans
// (DejaVu Sans on Debian): two typefaces in one line.
inline constexpr auto FONT_FAMILY_STAND_IN = "Noto Sans CJK JP";

// Has Qt use FONT_FAMILY_STAND_IN, for all of a text, wherever FONT_FAMILY is
// not installed; where neither is, Qt's own fallback still applies. For the
// whole process, before the window's first text is laid out.
void stand_in_for_the_font_family();

// The window's font at `points`, bold or normal.
QFont window_font(int points, bool bold);

}  // namespace sorafuda
