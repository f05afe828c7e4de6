#include "src/window/announcement.h"

#include <QAccessible>
#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
#include <QAccessibleObject>
#include <QPointer>
#endif

namespace sorafuda {

// Qt 6.8 added announcements, which its AT-SPI bridge sends as the event that
// screen readers such as Orca speak at once. Before it there is no such
// event: a label's new text is only a change of name, which Orca reads for the
// focused widget alone.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)

// The announcement comes from the window, not from `source`. Orca 48 drops any
// event whose source it holds as dead, and it keeps the dead by the address of
// the proxy it made for each object. When a window closes, Orca asks about some
// of its objects too late and marks them dead; their proxies are freed, and the
// proxy it makes for an object of the next window may land at one of those
// addresses: that label or frame then counts as dead until Orca forgets its
// marks, once a minute. Orca asks about the window as it presents it, before
// any draw, and a proxy it has found alive keeps its address as long as the
// window lives, so the window is never taken for a dead one.
void announce(QWidget* source, const QString& text, Urgency urgency) {
    QAccessibleAnnouncementEvent event(source->window(), text);
    event.setPoliteness(urgency == Urgency::assertive
                            ? QAccessible::AnnouncementPoliteness::Assertive
                            : QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&event);
}

#else

namespace {

// What Orca presents on its own on AT-SPI before announcements: a
// notification that comes to show, read out by its role and name. Each
// message is an object of its own, so that no reader's cache holds the
// name of the one before.
class Notification : public QAccessibleObject {
  public:
    Notification(QObject* carrier, QWidget* shown_in, const QString& text)
        : QAccessibleObject(carrier), shown_in_(shown_in), text_(text) {}

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(shown_in_);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name ? text_ : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }

  private:
    QWidget* shown_in_;
    QString text_;
};

}  // namespace

void announce(QWidget* source, const QString& text, Urgency urgency) {
    (void)urgency;  // a notification has no politeness; Orca interrupts for each
    // The last message's object lives until the next one, as long as a reader
    // may still be asking it for its name.
    static QPointer<QObject> last;
    delete last.data();
    auto* carrier = new QObject(source);
    carrier->setObjectName(QStringLiteral("announcement"));
    last = carrier;
    auto* notification = new Notification(carrier, source, text);
    QAccessible::registerAccessibleInterface(notification);
    QAccessibleEvent shown(notification, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

#endif

}  // namespace sorafuda
