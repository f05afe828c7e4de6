/*
 * Shows a fortune reply in the result labels by the display rules, then announces what the labels
 * hold.
 */
#include "src/window/announcement.h"
#include "src/window/display_rules.h"
#include "src/window/sorafuda_app.h"

#include <QLabel>
#include <QStringList>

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
    // The rules need a JSON object, so any other kind is reported on stderr and leaves the labels,
    // wait_label included, untouched.
    if (!reply.is_object()) {
        std::fprintf(stderr, "sorafuda: cannot show a fortune reply that is a JSON %s\n",
                     reply.type_name());
        return;
    }
    set_text_unless_kept(result_kanji, result_text(reply));
    set_text_unless_kept(result_comment, comment_text(reply));
    set_text_unless_kept(result_time, update_time_text(reply));
    wait_label->clear();
    // Read out as it is shown: the result, then the comment.
    QStringList shown;
    // Read back from the labels, so a text kept from before is announced too.
    for (const QLabel* label : {result_kanji, result_comment}) {
        if (!label->text().isEmpty()) {
            shown << label->text();
        }
    }
    announce(result_frame, shown.join(u' '), false);
}

}  // namespace sorafuda
