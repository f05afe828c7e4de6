#include "src/core/client_loader.h"
#include "src/window/announcement.h"
#include "src/window/sorafuda_app.h"

#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace sorafuda {

namespace {

// One cooldown step a second; each is scheduled from the one before.
constexpr std::chrono::milliseconds TICK_INTERVAL{1000};

// The draw worker runs a little behind the UI thread for the processor: the
// first draw loads the client library, some 15 ms of work, just as the UI
// thread paints the status line for the first time, and on a machine with few
// cores the paint would otherwise wait for it.
// Added to the UI thread's nice value.
constexpr int WORKER_NICENESS = 10;

const QString FETCHING_TEXT = QStringLiteral("取得中…OTP確認中");
const QString FAILED_TEXT = QStringLiteral("取得に失敗しました");

QString cooldown_text(int seconds) {
    return QStringLiteral("あと %1 秒待ってね").arg(seconds);
}

}  // namespace

void SorafudaApp::draw_omikuji() {
    draw_btn->setEnabled(false);
    wait_label->setText(FETCHING_TEXT);
    // The button comes back only through the last task the previous worker
    // posts, so that worker is already on its way out: joining it costs nothing.
    if (worker.joinable()) {
        worker.join();
    }
    worker = std::thread(&SorafudaApp::_fetch_and_render, this);
}

void SorafudaApp::_fetch_and_render() {
    // A nice value is a thread's own on Linux, and a new thread starts with its
    // creator's: counted from there, the worker stays behind the UI thread even
    // when the whole program was started with nice. Failing to lower it only
    // costs the UI thread some smoothness on a busy machine.
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int inherited = getpriority(PRIO_PROCESS, self);
    if (errno == 0) {
        setpriority(PRIO_PROCESS, self, inherited + WORKER_NICENESS);
    }
    std::optional<Json> reply = lazy_fetch_omikuji();
    if (!reply || !json_truthy(*reply)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                wait_label->setText(FAILED_TEXT);
                announce(wait_label, FAILED_TEXT, Urgency::assertive);
                draw_btn->setEnabled(true);
            },
            Qt::QueuedConnection);
        return;
    }
    // Tasks posted from one thread run in order: the countdown always follows the
    // shown result.
    QMetaObject::invokeMethod(
        this, [this, shown = std::move(*reply)] { render(shown); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this] { start_timer(WAIT_LIMIT); }, Qt::QueuedConnection);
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
