// The program's own window and start-up with the network stack left out: what
// the program would start like if libcurl and OpenSSL were loaded only when the
// first draw needs them. Pressing its button draws nothing.

#include "service/client.h"
#include "service/user_id.h"
#include "window/sorafuda_app.h"

#include <QApplication>
#include <QWidget>

namespace sorafuda {

// Stands in for the client, whose object file and the libraries it needs are
// then never linked in.
std::optional<Json> fetch_omikuji() {
    return std::nullopt;
}

}  // namespace sorafuda

int main(int, char** argv) {
    sorafuda::choose_user_id();
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QWidget root;
    sorafuda::SorafudaApp sorafuda(&root);
    root.show();
    return app.exec();
}
