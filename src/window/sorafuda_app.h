#pragma once

#include "src/core/json_text.h"
#include "src/window/ui_thread_tasks.h"

#include <QObject>

#include <memory>
#include <thread>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace sorafuda {

class ClientPreloader;

// The fortune window: its widgets, the display of a reply and the draw cycle.
// Widgets are touched only on the UI thread; a draw's network exchange runs on a
// worker thread that reaches the window only through tasks it posts to the UI
// thread (ui_thread_tasks); this object is the context of the cooldown's timers.
// Once the window is first painted, a thread of the preloader's prepares the
// client for the first press; it touches nothing of the window, and a press
// that comes meanwhile starts its worker once it ends.
// `root` must outlive this object.
class SorafudaApp : public QObject {
  public:
    explicit SorafudaApp(QWidget* root);
    // Waits for a draw still in flight, and for the client's preparation; the
    // destructors that run after then drop whatever the draw posted (that of
    // ui_thread_tasks) and any pending cooldown step (QObject's own), so
    // nothing runs against a widget that is gone.
    ~SorafudaApp() override;
    SorafudaApp(const SorafudaApp&) = delete;
    SorafudaApp& operator=(const SorafudaApp&) = delete;

    void draw_omikuji();
    void render(const Json& reply);
    void start_timer(int seconds);
    void countdown(int sec);

    QWidget* root;
    QLabel* title;
    QLabel* user_label;
    QPushButton* draw_btn;
    QLabel* wait_label;
    QFrame* result_frame;
    QLabel* result_kanji;
    QLabel* result_comment;
    QLabel* result_time;

  private:
    void _fetch_and_render();
    void build_window();

    // The only way the worker reaches the window.
    UiThreadTasks ui_thread_tasks;
    std::thread worker;
    std::unique_ptr<ClientPreloader> preloader;
};

}  // namespace sorafuda
