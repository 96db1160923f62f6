// Announcements to screen readers on Qt 6.
//
// Qt 6.4 has no call that asks a screen reader to say something. What Orca
// does present is a notification that appears: an object with the role
// "notification" whose showing state turns on is spoken, role and name, and
// queued behind what is being said rather than cutting it off. So each
// window has one announcer: a widget without size or paint, exposed as a
// notification whose name is the text to say, that is hidden and shown again
// for each announcement. The labels themselves stay plain labels.
#include "platform/qt/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

namespace platform {
namespace {

constexpr const char* kAnnouncerName = "Announcement";

class Announcer : public QWidget {
public:
    Announcer(QWidget& window, QWidget& client, std::function<bool()> activated,
              std::function<void()> afterFirst)
        : QWidget(&client), window_(&window), activated_(std::move(activated)),
          afterFirst_(std::move(afterFirst)) {
        setObjectName(kAnnouncerName);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 0, 0);
        hide();
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::WindowActivate && activated_()) {
            QTimer::singleShot(0, this, [this] { afterFirst_(); });
        }
        return QWidget::eventFilter(watched, event);
    }

public:
    // A notification that appears is what the screen reader speaks.
    void Say(const QString& text) {
        setAccessibleName(text);
        hide();
        show();
    }

private:
    QPointer<QWidget> window_;
    std::function<bool()> activated_;
    std::function<void()> afterFirst_;
};

class AnnouncerAccessible : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Notification) {}
};

QAccessibleInterface* AnnouncerFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("QWidget") && dynamic_cast<Announcer*>(object) != nullptr) {
        return new AnnouncerAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

Announcer* AnnouncerOf(const QWidget* client) {
    if (client == nullptr) return nullptr;
    return dynamic_cast<Announcer*>(
        client->findChild<QWidget*>(kAnnouncerName, Qt::FindDirectChildrenOnly));
}

}  // namespace

void AnnounceOn(QWidget& window, QWidget& client, std::function<bool()> activated,
                std::function<void()> afterFirst) {
    // Qt's own widget factory comes first once the application exists, so
    // this one is installed after it: the last installed is asked first.
    static const bool installed = [] {
        QAccessible::installFactory(AnnouncerFactory);
        return true;
    }();
    (void)installed;
    if (AnnouncerOf(&client) == nullptr) {
        new Announcer(window, client, std::move(activated), std::move(afterFirst));
    }
}

void Announce(const QWidget& client, const QString& text) {
    if (Announcer* announcer = AnnouncerOf(&client)) announcer->Say(text);
}

}  // namespace platform
