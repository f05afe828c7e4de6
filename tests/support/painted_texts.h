#pragma once

#include "tests/support/clock.h"

#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <vector>

// Each text a label was painted with, in order, as a user saw it: a frame is
// the event in which a change of text reaches the screen, and a label has no
// signal of its own for it. Recorded as each frame is painted, not sampled, so
// that a text that stood for a moment is there too.
namespace sorafuda::testing {

class PaintedTexts : public QObject {
  public:
    struct Shown {
        QString text;
        Clock::time_point at;
        // Whether the watched button could be pressed as the text was painted.
        bool button_enabled;
    };

    explicit PaintedTexts(QLabel* label, QPushButton* button = nullptr)
        : label_(label), button_(button) {
        label->installEventFilter(this);
    }
    ~PaintedTexts() override {
        if (label_) {
            label_->removeEventFilter(this);
        }
    }
    PaintedTexts(const PaintedTexts&) = delete;
    PaintedTexts& operator=(const PaintedTexts&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::Paint &&
            (shown_.empty() || shown_.back().text != label_->text())) {
            shown_.push_back({label_->text(), Clock::now(), button_ && button_->isEnabled()});
        }
        return false;
    }

    // A repaint with the same text adds nothing.
    const std::vector<Shown>& shown() const { return shown_; }

    bool painted(const QString& text) const {
        for (const Shown& s : shown_) {
            if (s.text == text) {
                return true;
            }
        }
        return false;
    }

  private:
    QPointer<QLabel> label_;
    QPointer<QPushButton> button_;
    std::vector<Shown> shown_;
};

}  // namespace sorafuda::testing
