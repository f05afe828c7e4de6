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
        icon.addFile(QStringLiteral(SORAFUDA_INSTALLED_ICONS "/%1x%1/apps/" SORAFUDA_APP_ID ".png")
                         .arg(size),
                     QSize(size, size));
    }
    return icon;
}

}  // namespace

QIcon program_icon() {
    // As QIcon::fromTheme(name, fallback) does, but the fallback is made only
    // when it is needed: Qt 6.4 reads and decodes an image file as soon as it
    // is added to an icon.
    const QIcon themed = QIcon::fromTheme(QStringLiteral(SORAFUDA_APP_ID));
    return themed.isNull() || themed.availableSizes().isEmpty() ? installed_icon() : themed;
}

}  // namespace sorafuda
