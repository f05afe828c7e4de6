#include "service/settings.h"
#include "service/user_id.h"
#include "window/sorafuda_app.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <variant>

int main(int, char** argv) {
    const auto settings = sorafuda::read_settings_from_environment();
    if (const auto* problem = std::get_if<std::string>(&settings)) {
        std::fprintf(stderr, "sorafuda: %s\n", problem->c_str());
        return 2;
    }
    sorafuda::apply_settings(std::get<sorafuda::Settings>(settings));

    sorafuda::choose_user_id();

    // The program takes no arguments: Qt sees only the program's name.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QWidget root;
    sorafuda::SorafudaApp sorafuda(&root);
    root.show();
    return app.exec();
}
