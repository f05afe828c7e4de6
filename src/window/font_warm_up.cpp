#include "src/window/font_warm_up.h"

#include "src/window/status_texts.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWidget>

namespace sorafuda {

namespace {

// Wide enough for a line of the status texts at the largest label's font.
constexpr int SCRATCH_WIDTH = 400;
constexpr int SCRATCH_HEIGHT = 100;

}  // namespace

void warm_up_fonts(const QWidget* root) {
    // The status line's texts hold Latin letters, kana, kanji and punctuation:
    // every font the labels fall back to for a fortune's texts is among those
    // they need.
    const QString sample = FETCHING_TEXT + cooldown_text(WAIT_LIMIT);
    QImage scratch(SCRATCH_WIDTH, SCRATCH_HEIGHT, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        painter.setFont(label->font());
        painter.drawText(scratch.rect(), Qt::AlignLeft | Qt::AlignTop, sample);
    }
}

}  // namespace sorafuda
