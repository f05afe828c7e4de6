#pragma once

#include <QObject>
#include <QTimer>

#include <thread>

class QEvent;
class QWidget;

namespace sorafuda {

// Prepares the service client (src/core/client_loader.h) once the window has
// been painted for the first time and the event loop has nothing left to do, on
// a thread of its own behind the UI thread, so that the first press finds it
// ready and the first frame never waits for it. A press that comes while it is
// at it waits for it in the loader. Lives on the UI thread; `root` must outlive
// it.
class ClientPreloader : public QObject {
  public:
    explicit ClientPreloader(QWidget* root);
    // Waits for the preparation if it is still running: the library's loading
    // cannot be cut short, and it takes tens of milliseconds.
    ~ClientPreloader() override;
    ClientPreloader(const ClientPreloader&) = delete;
    ClientPreloader& operator=(const ClientPreloader&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void start();

    QWidget* root_;
    // A zero timer fires once every event already waiting has been handled: the
    // frame's own flush, and whatever input came meanwhile.
    QTimer idle_;
    std::thread preparer_;
};

}  // namespace sorafuda
