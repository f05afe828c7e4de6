#include "src/window/window_font.h"

namespace sorafuda {

void stand_in_for_the_font_family() {
    // Qt tries a family's substitutes only when the family itself is not in
    // its font database, in the order given, before any fallback of its own;
    // the table is the process's, so nothing outside the program changes, and
    // the build tree's program looks as the installed one does. Inserting the
    // same substitute twice keeps one.
    QFont::insertSubstitution(QString::fromLatin1(FONT_FAMILY),
                              QString::fromLatin1(FONT_FAMILY_STAND_IN));
}

QFont window_font(int points, bool bold) {
    QFont font(QString::fromLatin1(FONT_FAMILY), points);
    font.setBold(bold);
    return font;
}

}  // namespace sorafuda
