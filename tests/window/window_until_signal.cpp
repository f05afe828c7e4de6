// The program's window as main builds it, pressed as soon as the event loop
// runs and closed when the process is sent SIGUSR1, as a user closes it: the
// closing tests start it in an environment of their own and see how the
// process ends.
#include "src/core/startup_values.h"
#include "src/window/sorafuda_app.h"
#include "tests/support/widget_by_name.h"

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// A signal handler may only write to a pipe; the event loop reads it.
int close_pipe[2] = {-1, -1};

void ask_to_close(int) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(close_pipe[1], &byte, 1);
}

}  // namespace

int main(int, char** argv) {
    if (!sorafuda::fix_startup_values_from_environment("window-until-signal")) {
        return 2;
    }
    // Before any thread starts, so that each takes the handler.
    struct sigaction action {};
    action.sa_handler = ask_to_close;
    if (::pipe2(close_pipe, O_CLOEXEC) != 0 || ::sigaction(SIGUSR1, &action, nullptr) != 0) {
        return 3;
    }

    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QWidget root;
    sorafuda::SorafudaApp sorafuda(&root);
    QSocketNotifier closing(close_pipe[0], QSocketNotifier::Read);
    QObject::connect(&closing, &QSocketNotifier::activated, &root, [&root] { root.close(); });
    root.show();
    QTimer::singleShot(0, &root, [&root] {
        sorafuda::testing::widget_by_name<QPushButton>(root, "draw_btn")->click();
    });
    return app.exec();
}
