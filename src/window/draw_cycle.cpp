#include "src/core/client_loader.h"
#include "src/window/announcement.h"
#include "src/window/client_preloader.h"
#include "src/window/sorafuda_app.h"
#include "src/window/status_texts.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>

namespace sorafuda {

namespace {

// One cooldown step a second; each is scheduled from the one before.
constexpr std::chrono::milliseconds TICK_INTERVAL{1000};

}  // namespace

void SorafudaApp::draw_omikuji() {
    draw_btn->setEnabled(false);
    wait_label->setText(FETCHING_TEXT);
    // The button comes back only through the last task the previous worker
    // posts, so that worker is already on its way out: joining it costs nothing.
    if (worker.joinable()) {
        worker.join();
    }
    preloader->after_preparation(
        [this] { worker = std::thread(&SorafudaApp::_fetch_and_render, this); });
}

void SorafudaApp::_fetch_and_render() {
    // At the window's own priority: the person who pressed waits for this, and
    // it spends its time waiting on the network, not taking the processor.
    std::optional<Json> reply = lazy_fetch_omikuji();
    if (!reply || !json_truthy(*reply)) {
        ui_thread_tasks.post([this] {
            wait_label->setText(FAILED_TEXT);
            announce(wait_label, FAILED_TEXT, Urgency::assertive);
            draw_btn->setEnabled(true);
        });
        return;
    }
    // One task, so that no frame shows the result without its countdown: two
    // would run in order, but the UI thread could paint between them.
    ui_thread_tasks.post([this, shown = std::move(*reply)] {
        render(shown);
        start_timer(WAIT_LIMIT);
    });
}

void SorafudaApp::start_timer(int seconds) {
    countdown(seconds);
}

void SorafudaApp::countdown(int sec) {
    if (sec <= 0) {
        draw_btn->setEnabled(true);
        wait_label->clear();
        return;
    }
    wait_label->setText(cooldown_text(sec));
    QTimer::singleShot(TICK_INTERVAL, this, [this, sec] { countdown(sec - 1); });
}

}  // namespace sorafuda
