#include "src/window/client_preloader.h"

#include "src/core/client_loader.h"
#include "src/window/background_priority.h"
#include "src/window/font_warm_up.h"

#include <QEvent>
#include <QWidget>

#include <utility>

namespace sorafuda {

ClientPreloader::ClientPreloader(QWidget* root) : root_(root) {
    idle_.setSingleShot(true);
    idle_.setInterval(0);
    QObject::connect(&idle_, &QTimer::timeout, this, [this] { prepare(); });
    root_->installEventFilter(this);
}

ClientPreloader::~ClientPreloader() {
    if (preparer_.joinable()) {
        preparer_.join();
    }
}

void ClientPreloader::after_preparation(std::function<void()> start) {
    switch (stage_) {
        case Stage::before_first_frame:
            root_->removeEventFilter(this);
            idle_.stop();
            stage_ = Stage::ended;
            start();
            return;
        case Stage::preparing:
            waiting_start_ = std::move(start);
            return;
        case Stage::ended:
            start();
            return;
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

void ClientPreloader::prepare() {
    stage_ = Stage::preparing;
    // This object outlives the thread, which its destructor joins.
    preparer_ = std::thread([this] {
        fall_behind_the_ui_thread();
        prepare_client();
        ui_thread_tasks_.post([this] { prepared(); });
    });
    warm_up_fonts(root_);
}

void ClientPreloader::prepared() {
    stage_ = Stage::ended;
    // From here, not from the preparer: the lookup program takes the priority
    // of the thread that starts it, and a draw waits for its answers.
    start_route_lookup();
    if (waiting_start_) {
        std::exchange(waiting_start_, nullptr)();
    }
}

}  // namespace sorafuda
