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
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace platform {
namespace {

constexpr const char* kAnnouncerName = "Announcement";

class Announcer : public QWidget {
public:
    Announcer(QWidget& window, QWidget& client) : QWidget(&client), window_(&window) {
        setObjectName(kAnnouncerName);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 0, 0);
        hide();
        window.installEventFilter(this);
    }

    void Changed(const QLabel& label) {
        if (activated_) {
            Say(label.text());
            return;
        }
        for (const QPointer<const QLabel>& waiting : waiting_) {
            if (waiting == &label) return;
        }
        waiting_.emplace_back(&label);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::WindowActivate && !activated_) {
            activated_ = true;
            // After the activation has been handled, so that the window's
            // title is announced first.
            QTimer::singleShot(0, this, [this] { SayWaiting(); });
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void SayWaiting() {
        QStringList texts;
        for (const QPointer<const QLabel>& label : waiting_) {
            if (label) texts << label->text();
        }
        waiting_.clear();
        if (!texts.isEmpty()) Say(texts.join(QLatin1Char('\n')));
    }

    // A notification that appears is what the screen reader speaks.
    void Say(const QString& text) {
        setAccessibleName(text);
        hide();
        show();
    }

    QPointer<QWidget> window_;
    bool activated_ = false;
    std::vector<QPointer<const QLabel>> waiting_;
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

void AnnounceLabelChanges(QWidget& window, QWidget& client) {
    // Qt's own widget factory comes first once the application exists, so
    // this one is installed after it: the last installed is asked first.
    static const bool installed = [] {
        QAccessible::installFactory(AnnouncerFactory);
        return true;
    }();
    (void)installed;
    if (AnnouncerOf(&client) == nullptr) new Announcer(window, client);
}

void LabelChanged(const QLabel& label) {
    if (Announcer* announcer = AnnouncerOf(label.parentWidget())) announcer->Changed(label);
}

}  // namespace platform
