#include "src/window/program_icon.h"

#include <QIcon>
#include <QSize>
#include <QString>

#include <array>

namespace sorafuda {

namespace {

constexpr std::array INSTALLED_ICON_SIZES = {SORAFUDA_ICON_SIZES};

QIcon installed_icon() {
    QIcon icon;
    for (const int size : INSTALLED_ICON_SIZES) {
        // Given its size, a file is read only when a pixmap of it is asked for.
        icon.addFile(QStringLiteral(SORAFUDA_INSTALLED_ICONS "/%1x%1/apps/" SORAFUDA_APP_ID ".png")
                         .arg(size),
                     QSize(size, size));
    }
    return icon;
}

}  // namespace

QIcon program_icon() {
    return QIcon::fromTheme(QStringLiteral(SORAFUDA_APP_ID), installed_icon());
}

}  // namespace sorafuda
