#pragma once

#include <QEventLoop>
#include <QTimer>

namespace sorafuda::bench {

// Lets the event loop run for `milliseconds`, so that the window paints and
// its timers fire as they would with no benchmark watching.
inline void wait_ms(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace sorafuda::bench
