#include "src/window/window_role.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QObject>
#include <QString>
#include <QWidget>

namespace sorafuda {

namespace {

// The window presented, until it begins to be destroyed: a widget being
// destroyed still sends accessibility events (its hiding), and an interface
// made for it then would outlive it in Qt's cache.
QWidget* presented_window = nullptr;

// Qt asks the factories installed last first, before its own.
QAccessibleInterface* window_interface(const QString&, QObject* object) {
    if (object == nullptr || object != presented_window) {
        return nullptr;
    }
    return new QAccessibleWidget(presented_window, QAccessible::Window);
}

}  // namespace

void present_as_window(QWidget* root) {
    // Installing the same factory again keeps one.
    QAccessible::installFactory(window_interface);
    presented_window = root;
    QObject::connect(root, &QObject::destroyed, [root] {
        if (presented_window == root) {
            presented_window = nullptr;
        }
    });
}

}  // namespace sorafuda
