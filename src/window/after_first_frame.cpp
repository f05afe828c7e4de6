#include "src/window/after_first_frame.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace sorafuda {

namespace {

// Lives as a child of the window, so it goes with it.
class FirstFrameWatch : public QObject {
  public:
    FirstFrameWatch(QWidget* window, std::function<void()> task)
        : QObject(window), window_(window), task_(std::move(task)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter sees the paint before the window does; a zero timer fires
        // only once that paint and whatever came meanwhile have been handled.
        if (watched == window_ && event->type() == QEvent::Paint) {
            window_->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                task_();
                deleteLater();
            });
        }
        return false;
    }

  private:
    QWidget* window_;
    std::function<void()> task_;
};

}  // namespace

void after_first_frame(QWidget* window, std::function<void()> task) {
    new FirstFrameWatch(window, std::move(task));
}

}  // namespace sorafuda
