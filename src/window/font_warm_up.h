#pragma once

class QWidget;

namespace sorafuda {

// Has Qt make now what the first paint of a draw's texts would otherwise make
// during the first draw: a font engine for the font of each label under `root`
// (a fontconfig match and a face of the CJK fallback font each), and the
// glyphs of the status line's first words. It paints them into an image that is
// thrown away, on the calling thread, which must be the UI thread: Qt keeps the
// font engines a thread makes for that thread.
void warm_up_fonts(const QWidget* root);

}  // namespace sorafuda
