// The least a Qt Widgets program can do to show the fortune window's frame: one
// 400x500 window in the same colour with the heading in the same font. Built
// twice, once with and once without the network libraries linked in, as the
// floors the program's start-up is compared with.

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// These match the program's window, so that both paint the same first frame.
constexpr auto WINDOW_TITLE = "御神籤(おみくじ)";
constexpr int WINDOW_WIDTH = 400;
constexpr int WINDOW_HEIGHT = 500;
constexpr QColor BACKGROUND{135, 206, 250};
constexpr auto FONT_FAMILY = "Noto Sans JP";
constexpr int HEADING_POINTS = 24;
constexpr int HEADING_MARGIN = 20;

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget root;
    root.setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    root.resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    QPalette palette = root.palette();
    palette.setColor(QPalette::Window, BACKGROUND);
    root.setPalette(palette);
    root.setAutoFillBackground(true);

    auto* column = new QVBoxLayout(&root);
    column->setContentsMargins(0, HEADING_MARGIN, 0, 0);
    QFont font(FONT_FAMILY, HEADING_POINTS);
    font.setBold(true);
    auto* heading = new QLabel(QString::fromUtf8(WINDOW_TITLE), &root);
    heading->setFont(font);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addStretch();

    root.show();
    return app.exec();
}
