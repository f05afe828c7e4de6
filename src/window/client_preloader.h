#pragma once

#include "src/window/ui_thread_tasks.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <thread>

class QEvent;
class QWidget;

namespace sorafuda {

// Readies the window for its first press once it has been painted for the
// first time and the event loop has nothing left to do, so that the first press
// is as quick as the next and the first frame never waits for any of it: the
// service client (src/core/client_loader.h) is prepared on a thread of its own
// behind the UI thread, and the fonts of what a draw shows are made on the UI
// thread (src/window/font_warm_up.h). Lives on the UI thread; `root` must
// outlive it.
class ClientPreloader : public QObject {
  public:
    explicit ClientPreloader(QWidget* root);
    // Waits for the preparation if it is still running: the library's loading
    // cannot be cut short, and it takes tens of milliseconds. A start still
    // waiting for it is dropped.
    ~ClientPreloader() override;
    ClientPreloader(const ClientPreloader&) = delete;
    ClientPreloader& operator=(const ClientPreloader&) = delete;

    // Runs `start` on the UI thread once no preparation is under way: at once
    // when it has ended, or has not begun (and then it never begins, and the
    // draw loads the client itself), else as soon as it ends. A thread created
    // while the client library is being loaded waits until the loader lets go
    // of its lock on thread-local storage, and the creating thread with it; the
    // preparation runs behind the UI thread, so on a busy machine that wait
    // could last seconds.
    void after_preparation(std::function<void()> start);

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class Stage { before_first_frame, preparing, ended };

    void prepare();
    void prepared();

    QWidget* root_;
    Stage stage_ = Stage::before_first_frame;
    // A zero timer fires once every event already waiting has been handled: the
    // frame's own flush, and whatever input came meanwhile.
    QTimer idle_;
    std::function<void()> waiting_start_;
    // Destroyed after the thread is joined: what it posted and was not run yet
    // is dropped.
    UiThreadTasks ui_thread_tasks_;
    std::thread preparer_;
};

}  // namespace sorafuda
