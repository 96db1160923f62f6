// The application object on Qt 6: Qt started with no argument of the
// user's, its start-up messages, the event loop.
#include "platform/Application.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTranslator>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/Session.h"
#include "platform/qt/ErrorBox.h"
#include "platform/qt/X11.h"

namespace platform {

namespace {

char programName[] = "tovlek";
char* programArgs[] = {programName, nullptr};
int programArgCount = 1;

// Qt ends a program whose window system it cannot reach with an abort and
// a core dump, after advising to reinstall. While Qt starts, its messages
// are held back; if it gives up, the program says instead that there is no
// display and ends with 1, else the messages are passed on.
QtMessageHandler passMessagesTo = nullptr;
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<HeldMessage>* heldMessages = nullptr;
std::mutex heldMessagesLock;  // Qt's threads may log while it starts

// What the program says when Qt cannot reach a window system.
std::string NoDisplayMessage() {
    const auto variable = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value == nullptr ? std::string() : std::string(value);
    };
    const auto noDisplay = [](const std::string& reason) {
        return "tovlek: there is no display to show the window on (" + reason + ").\n";
    };
    if (const std::string platform = variable("QT_QPA_PLATFORM"); !platform.empty()) {
        return noDisplay("the window system QT_QPA_PLATFORM=" + platform + " cannot be started");
    }
    const std::string x = variable("DISPLAY");
    if (!x.empty()) return noDisplay("DISPLAY=" + x + " cannot be reached");
    // The window is shown on X only: a Wayland desktop reaches it through
    // XWayland, which sets DISPLAY.
    if (!variable("WAYLAND_DISPLAY").empty()) {
        return "tovlek: this program needs an X display (XWayland on a Wayland desktop); "
               "DISPLAY is not set.\n";
    }
    return noDisplay("DISPLAY is not set");
}

void HoldQtsStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        const std::string message = NoDisplayMessage();
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
        ::_exit(1);
    }
    const std::lock_guard lock(heldMessagesLock);
    if (heldMessages != nullptr) {
        heldMessages->push_back({type, context.category ? context.category : "", text});
    }
}

void StartHoldingQtsMessages() {
    static std::vector<HeldMessage> held;
    heldMessages = &held;
    passMessagesTo = qInstallMessageHandler(HoldQtsStartMessages);
}

void StopHoldingQtsMessages() {
    qInstallMessageHandler(passMessagesTo);
    const std::lock_guard lock(heldMessagesLock);
    if (heldMessages == nullptr) return;
    for (const HeldMessage& held : *heldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        if (passMessagesTo != nullptr) {
            passMessagesTo(held.type, context, held.text);
        } else {
            qt_message_output(held.type, context, held.text);
        }
    }
    heldMessages->clear();
    heldMessages = nullptr;
}

// Qt is not made for errors passing through it. Handlers' errors are caught
// where they are dispatched; this catches whatever else escapes an event.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            ShowCurrentError();
        }
        return true;
    }
};

}  // namespace

// What must be in place before Qt starts.
struct BeforeQt {
    BeforeQt() {
        posix::TakeTheSessionsEnd();
        StartHoldingQtsMessages();
    }
};

struct NativeApplication {
    BeforeQt beforeQt;
    GuardedApplication qt{programArgCount, programArgs};
    // Qt's own texts (the edit boxes' context menu, standard buttons) in
    // the user's language, as the system's own texts are.
    QTranslator qtTexts;
    std::unique_ptr<QSocketNotifier> sessionEnd;
};

namespace {

// Without the pipe the signals keep ending the program at once.
void ListenForTheSessionsEnd(NativeApplication& native) {
    const int pipe = posix::SessionEndPipe();
    if (pipe < 0) return;
    native.sessionEnd = std::make_unique<QSocketNotifier>(pipe, QSocketNotifier::Read);
    QObject::connect(native.sessionEnd.get(), &QSocketNotifier::activated, [] {
        posix::TakeSessionEndBytes();
        // Ends every event loop, an open error box's too.
        QCoreApplication::exit(0);
    });
}

}  // namespace

TApplication::TApplication() : native_(std::make_unique<NativeApplication>()) {
    StopHoldingQtsMessages();
    Application = this;
    ListenForTheSessionsEnd(*native_);
    x11::EndWithZeroWhenTheDisplayIsGone();
    if (native_->qtTexts.load(QLocale::system(), QStringLiteral("qt"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&native_->qtTexts);
    }
    InstallErrorBoxAccessible();
    // Read by Qt's own PNG decoder alone: a reader left to guess the format
    // loads every image-format plugin to ask it first.
    QImageReader reader(QStringLiteral(":/MAINICON"), "png");
    reader.setAutoDetectImageFormat(false);
    if (const QImage icon = reader.read(); !icon.isNull()) {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }
}

TApplication::~TApplication() {
    x11::StopWatchingTheDisplay();
    DestroyForms();
    RemoveErrorBoxAccessible();
    Application = nullptr;
}

void TApplication::Run() {
    if (mainForm_ != nullptr && !posix::SessionEnded()) {
        mainForm_->Show();
        // From the loop's first turn on, the end of the session goes
        // through it.
        if (native_->sessionEnd) {
            QMetaObject::invokeMethod(qApp, [] { posix::LoopRunning(); }, Qt::QueuedConnection);
        }
        QApplication::exec();
    }
    DestroyForms();
}

void TApplication::ShowingNativeException() {}

}  // namespace platform
