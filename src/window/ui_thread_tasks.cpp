#include "src/window/ui_thread_tasks.h"

#include <QCoreApplication>

namespace sorafuda {

namespace {

QEvent::Type posted_task_type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

UiThreadTasks::Posted::Posted() : QEvent(posted_task_type()) {}

void UiThreadTasks::post_event(QEvent* event) {
    QCoreApplication::postEvent(this, event);
}

bool UiThreadTasks::event(QEvent* event) {
    // Before anything of the event is read: the poster wrote all of it.
    taken_over(event);
    if (event->type() != posted_task_type()) {
        return QObject::event(event);
    }
    static_cast<Posted*>(event)->run();
    return true;
}

}  // namespace sorafuda
