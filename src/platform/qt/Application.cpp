#include "platform/Application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QTranslator>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ApplicationSys.h"
#include "platform/qt/QtText.h"

namespace platform {

namespace {

char programName[] = "tovlek";
char* programArgs[] = {programName, nullptr};
int programArgCount = 1;

// The connection to the X server when the windows are on one, else null.
xcb_connection_t* XConnection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

// The end of the user's session. It reaches the program as SIGTERM or
// SIGHUP. Until the event loop runs nothing can have changed, and start-up
// may be stuck (on a display or a session bus that does not answer), so
// the handler ends the program at once, with 0. Once the loop runs, the
// handler only writes a byte to a pipe, and the loop, woken by it, ends the
// program as closing the window does. So a signal never cuts a save short;
// one that comes during a save is taken after it.
int sessionEndPipe[2] = {-1, -1};
bool sessionEnded = false;
std::atomic<bool> loopRunning{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

extern "C" void OnSessionEndSignal(int) {
    if (!loopRunning.load(std::memory_order_relaxed)) ::_exit(0);
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(sessionEndPipe[1], &byte, 1);
    errno = saved;
}

// Before Qt starts, and taking no file descriptor: under a tight limit Qt
// needs every one.
void TakeTheSessionsEnd() {
    struct sigaction action = {};
    action.sa_handler = OnSessionEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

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

std::string NoDisplayReason() {
    const auto variable = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value == nullptr ? std::string() : std::string(value);
    };
    if (const std::string platform = variable("QT_QPA_PLATFORM"); !platform.empty()) {
        return "the window system QT_QPA_PLATFORM=" + platform + " cannot be started";
    }
    const std::string x = variable("DISPLAY");
    const std::string wayland = variable("WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty()) return "DISPLAY is not set";
    if (x.empty()) return "WAYLAND_DISPLAY=" + wayland + " cannot be reached";
    return "DISPLAY=" + x + " cannot be reached";
}

void HoldQtsStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        const std::string message =
            "tovlek: there is no display to show the window on (" + NoDisplayReason() + ").\n";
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

// The session can also end with the X server going away. Qt's X platform
// then reports the broken connection and calls exit(1); the program ends
// with 0 instead, as at any other end of the session. Nothing is written at
// the end in any case.
xcb_connection_t* watchedConnection = nullptr;

void EndWithZeroWhenTheDisplayIsGone() {
    if (watchedConnection != nullptr && xcb_connection_has_error(watchedConnection) != 0) std::_Exit(0);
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

constexpr const char* kErrorBoxName = "ErrorBox";

// The error box. Its text is plain text, never markup. A text too large for
// a label goes into a scrolling read-only text area, so that the box fits
// the screen and its OK button can always be reached.
class ErrorBox : public QDialog {
public:
    ErrorBox(const QString& caption, const QString& text) {
        setObjectName(kErrorBoxName);
        setWindowTitle(caption);
        setWindowModality(Qt::ApplicationModal);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);

        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);

        auto* icon = new QLabel;
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
        icon->setAlignment(Qt::AlignTop);

        QWidget* body = nullptr;
        if (FitsALabel(text, available)) {
            auto* label = new QLabel(text);
            label->setTextFormat(Qt::PlainText);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            body = label;
        } else {
            auto* area = new QPlainTextEdit;
            area->setReadOnly(true);
            area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            area->setPlainText(InShortLines(text));
            area->setMinimumSize(std::min(560, available.width() / 2),
                                 std::min(320, available.height() / 2));
            body = area;
        }
        body->setObjectName("ErrorText");

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
        buttons->setCenterButtons(true);
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        ok->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

        auto* layout = new QGridLayout(this);
        layout->addWidget(icon, 0, 0);
        layout->addWidget(body, 0, 1);
        layout->addWidget(buttons, 1, 0, 1, 2);
        setMaximumSize(available.size());
        ok->setFocus();
    }

private:
    // Qt lays out one very long line slowly (a megabyte takes minutes), so
    // the text area gets it in lines of a bounded length.
    static QString InShortLines(const QString& text) {
        constexpr qsizetype kLineLength = 200;
        QString lines;
        lines.reserve(text.size() + text.size() / kLineLength);
        qsizetype column = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == '\n') {
                column = 0;
            } else if (column == kLineLength && !c.isLowSurrogate()) {
                lines += '\n';
                column = 0;
            }
            lines += c;
            if (c != '\n') ++column;
        }
        return lines;
    }

    bool FitsALabel(const QString& text, const QRect& available) const {
        constexpr int kMaxLines = 20;
        constexpr qsizetype kMaxChars = 400;
        const QStringList lines = text.split('\n');
        if (lines.size() > kMaxLines) return false;
        const QFontMetrics metrics(font());
        for (const QString& line : lines) {
            if (line.size() > kMaxChars) return false;
            if (metrics.horizontalAdvance(line) > available.width() * 3 / 5) return false;
        }
        return true;
    }
};

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// On X, Qt gives a window whose title is empty the application's name; an
// error box whose caption is empty keeps it empty.
void KeepTheTitleEmpty(QWidget& box) {
    xcb_connection_t* connection = XConnection();
    if (connection == nullptr) return;
    const auto window = static_cast<xcb_window_t>(box.winId());
    const xcb_atom_t netName = InternAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = InternAtom(connection, "UTF8_STRING");
    if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, 0, nullptr);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        0, nullptr);
    xcb_flush(connection);
}

// Screen readers are told the error box is an alert, as a message box is.
QAccessibleInterface* ErrorBoxAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String("QDialog") && object->objectName() == QLatin1String(kErrorBoxName)) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    }
    return nullptr;
}

}  // namespace

// What must be in place before Qt starts.
struct BeforeQt {
    BeforeQt() {
        TakeTheSessionsEnd();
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
    if (sessionEndPipe[0] < 0 && ::pipe2(sessionEndPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    native.sessionEnd = std::make_unique<QSocketNotifier>(sessionEndPipe[0], QSocketNotifier::Read);
    QObject::connect(native.sessionEnd.get(), &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(sessionEndPipe[0], bytes, sizeof bytes) > 0) {
        }
        sessionEnded = true;
        // Ends every event loop, an open error box's too.
        QCoreApplication::exit(0);
    });
}

}  // namespace

TApplication::TApplication() : native_(std::make_unique<NativeApplication>()) {
    StopHoldingQtsMessages();
    Application = this;
    ListenForTheSessionsEnd(*native_);
    if (xcb_connection_t* connection = XConnection()) {
        static const bool registered = std::atexit(EndWithZeroWhenTheDisplayIsGone) == 0;
        if (registered) watchedConnection = connection;
    }
    if (native_->qtTexts.load(QLocale::system(), QStringLiteral("qt"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&native_->qtTexts);
    }
    QAccessible::installFactory(ErrorBoxAccessible);
    const QIcon icon(QStringLiteral(":/MAINICON"));
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

TApplication::~TApplication() {
    watchedConnection = nullptr;
    DestroyForms();
    QAccessible::removeFactory(ErrorBoxAccessible);
    Application = nullptr;
}

void TApplication::Run() {
    if (mainForm_ != nullptr && !sessionEnded) {
        mainForm_->Show();
        // From the loop's first turn on, the end of the session goes
        // through it.
        if (native_->sessionEnd) {
            QMetaObject::invokeMethod(
                qApp, [] { loopRunning.store(true, std::memory_order_relaxed); }, Qt::QueuedConnection);
        }
        QApplication::exec();
    }
    DestroyForms();
}

void TApplication::ShowingNativeException() {}

String ExecutablePath() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0) return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
}

void ShowNativeErrorBox(const String& caption, const String& text) {
    if (sessionEnded) return;
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    const QPointer<QWidget> active = QApplication::activeWindow();
    {
        ErrorBox box(ToQt(caption), ToQt(text));
        if (caption.empty()) KeepTheTitleEmpty(box);
        box.exec();
    }
    if (active) active->activateWindow();
}

}  // namespace platform
