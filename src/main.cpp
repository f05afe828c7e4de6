#include "src/core/startup_values.h"
#include "src/window/after_first_frame.h"
#include "src/window/program_icon.h"
#include "src/window/sorafuda_app.h"

#include <QApplication>
#include <QIcon>
#include <QWidget>

int main(int, char** argv) {
    if (!sorafuda::fix_startup_values_from_environment("sorafuda")) {
        return 2;
    }

    // The program takes no arguments: Qt sees only the program's name.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    // Docks and task switchers, on Wayland above all, match the window to its launcher by this.
    QGuiApplication::setDesktopFileName(QStringLiteral(SORAFUDA_APP_ID));
    QWidget root;
    sorafuda::SorafudaApp sorafuda(&root);
    // On X11 that name matches nothing: window managers, switchers and title
    // bars show the icon the window carries. Reading it from the icon theme and
    // handing it to the window system took the first frame 10 ms longer.
    sorafuda::after_first_frame(&root, [&root] { root.setWindowIcon(sorafuda::program_icon()); });
    root.show();
    return app.exec();
}
