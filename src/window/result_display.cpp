#include "src/window/display_rules.h"
#include "src/window/sorafuda_app.h"

#include <QLabel>

#include <cstdio>

namespace sorafuda {

namespace {

void set_text_unless_kept(QLabel* label, const std::optional<std::string>& text) {
    if (text) {
        label->setText(QString::fromStdString(*text));
    }
}

}  // namespace

void SorafudaApp::render(const Json& reply) {
    if (!reply.is_object()) {
        std::fprintf(stderr, "sorafuda: cannot show a fortune reply that is a JSON %s\n",
                     reply.type_name());
        return;
    }
    set_text_unless_kept(result_kanji, result_text(reply));
    set_text_unless_kept(result_comment, comment_text(reply));
    set_text_unless_kept(result_time, update_time_text(reply));
    wait_label->clear();
}

}  // namespace sorafuda
