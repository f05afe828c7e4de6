#include "src/window/sorafuda_app.h"

#include "src/core/client_loader.h"
#include "src/core/draws_open.h"
#include "src/core/startup_values.h"
#include "src/window/announcement.h"
#include "src/window/client_preloader.h"
#include "src/window/display_rules.h"
#include "src/window/window_font.h"
#include "src/window/window_role.h"

#include <QColor>
#include <QEvent>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace sorafuda {

namespace {

constexpr auto WINDOW_TITLE = "御神籤(おみくじ)";
constexpr int WINDOW_WIDTH = 400;
constexpr int WINDOW_HEIGHT = 500;
constexpr QColor BACKGROUND{135, 206, 250};  // #87cefa, light sky blue
// The default scheme's text colour, which the sky blue was chosen against; a
// scheme's own text colour (near-white in a dark one) would be unreadable on it.
constexpr QColor TEXT{0, 0, 0};
constexpr int COMMENT_WRAP_WIDTH = 350;

void paint_background(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, BACKGROUND);
    palette.setColor(QPalette::WindowText, TEXT);
    palette.setColor(QPalette::Text, TEXT);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Server texts land in these labels, so they are shown as plain text and
// never read as markup.
QLabel* make_label(QWidget* parent, const char* name, const QString& text, int points, bool bold) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(window_font(points, bold));
    paint_background(label);
    return label;
}

// Stacks `widget` under the one before it, centred, with `margin` pixels of
// space above and below that add up with those of its neighbours.
void stack(QVBoxLayout* layout, QWidget* widget, int margin) {
    layout->addSpacing(margin);
    layout->addWidget(widget, 0, Qt::AlignHCenter);
    layout->addSpacing(margin);
}

// Disabling the focused button moves the focus away, and the window has no other
// widget to take it; without this a keyboard user would have to Tab back after
// every draw.
class RefocusWhenEnabled : public QObject {
  public:
    explicit RefocusWhenEnabled(QPushButton* button) : QObject(button), button_(button) {
        button->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ && event->type() == QEvent::EnabledChange && button_->isEnabled() &&
            button_->window()->focusWidget() == nullptr) {
            button_->setFocus(Qt::OtherFocusReason);
        }
        return false;
    }

  private:
    QPushButton* button_;
};

// Outside a dialog a push button answers only Space, yet Return and Enter are
// what most people press; click() already does nothing while it is disabled.
void answer_the_keyboard(QPushButton* button) {
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), button);
        shortcut->setContext(Qt::WidgetShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
    new RefocusWhenEnabled(button);
}

void set_text_unless_kept(QLabel* label, const std::optional<std::string>& text) {
    if (text) {
        label->setText(QString::fromStdString(*text));
    }
}

QVBoxLayout* column_layout(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window keeps the size it is given; content that does not fit is cut off.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    return layout;
}

}  // namespace

SorafudaApp::SorafudaApp(QWidget* root)
    : root(root), preloader(std::make_unique<ClientPreloader>(root)) {
    open_draws();
    build_window();
}

SorafudaApp::~SorafudaApp() {
    // A PAC server or a nameserver that never answers would hold the draw,
    // and the program's end, for a whole limit; a draw that has sent the
    // service nothing loses nothing the service saw.
    close_draws();
    if (worker.joinable()) {
        worker.join();
    }
}

void SorafudaApp::build_window() {
    present_as_window(root);
    stand_in_for_the_font_family();
    root->setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    root->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    paint_background(root);

    QVBoxLayout* column = column_layout(root);

    title = make_label(root, "title", QString::fromUtf8(WINDOW_TITLE), 24, true);
    stack(column, title, 20);

    user_label =
        make_label(root, "user_label",
                   QStringLiteral("USER_ID: ") + QString::fromStdString(USER_ID), 10, false);
    stack(column, user_label, 5);

    draw_btn = new QPushButton(QStringLiteral("おみくじを引く"), root);
    draw_btn->setObjectName("draw_btn");
    draw_btn->setFont(window_font(14, true));
    draw_btn->setFocus();
    answer_the_keyboard(draw_btn);
    QObject::connect(draw_btn, &QPushButton::clicked, this, [this] { draw_omikuji(); });
    stack(column, draw_btn, 10);

    wait_label = make_label(root, "wait_label", QString(), 10, false);
    wait_label->setAccessibleDescription(QStringLiteral("状態"));
    stack(column, wait_label, 5);

    result_frame = new QFrame(root);
    result_frame->setObjectName("result_frame");
    paint_background(result_frame);
    stack(column, result_frame, 20);
    column->addStretch();

    QVBoxLayout* results = column_layout(result_frame);

    result_kanji = make_label(result_frame, "result_kanji", QString(), 48, true);
    result_kanji->setAccessibleDescription(QStringLiteral("おみくじの結果"));
    stack(results, result_kanji, 0);

    result_comment = make_label(result_frame, "result_comment", QString(), 12, true);
    result_comment->setWordWrap(true);
    // A word-wrapped label left to size itself settles on a narrow column, so
    // it gets the wrap width outright; its lines are centred within it.
    result_comment->setFixedWidth(COMMENT_WRAP_WIDTH);
    result_comment->setAccessibleDescription(QStringLiteral("コメント"));
    stack(results, result_comment, 10);

    result_time = make_label(result_frame, "result_time", QString(), 9, false);
    result_time->setAccessibleDescription(QStringLiteral("更新時間"));
    stack(results, result_time, 5);
}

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
    // Read out as it is shown: the result, then the comment.
    QStringList shown;
    for (const QLabel* label : {result_kanji, result_comment}) {
        if (!label->text().isEmpty()) {
            shown << label->text();
        }
    }
    announce(result_frame, shown.join(u' '), Urgency::polite);
}

}  // namespace sorafuda
