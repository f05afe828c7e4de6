#include "src/window/client_preloader.h"

#include "src/core/client_loader.h"
#include "src/window/background_priority.h"

#include <QEvent>
#include <QWidget>

namespace sorafuda {

ClientPreloader::ClientPreloader(QWidget* root) : root_(root) {
    idle_.setSingleShot(true);
    idle_.setInterval(0);
    QObject::connect(&idle_, &QTimer::timeout, this, [this] { start(); });
    root_->installEventFilter(this);
}

ClientPreloader::~ClientPreloader() {
    if (preparer_.joinable()) {
        preparer_.join();
    }
}

bool ClientPreloader::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the paint before the window does; the timer it starts can
    // fire only after that paint, and the flush that follows it, are done.
    if (watched == root_ && event->type() == QEvent::Paint) {
        root_->removeEventFilter(this);
        idle_.start();
    }
    return false;
}

void ClientPreloader::start() {
    preparer_ = std::thread([] {
        fall_behind_the_ui_thread();
        prepare_client();
    });
}

}  // namespace sorafuda
