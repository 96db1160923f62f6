// The error box on Qt: a dialog of its own, so that a text of any length
// fits the screen.
#include "platform/qt/ErrorBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "platform/Application.h"
#include "platform/ApplicationSys.h"
#include "platform/posix/Session.h"
#include "platform/qt/QtText.h"
#include "platform/qt/X11.h"

namespace platform {
namespace {

constexpr const char* kErrorBoxName = "ErrorBox";

// The error box. Its text is plain text, never markup. A text too large for
// a label goes into a scrolling read-only text area, so that the box fits
// the screen and its OK button can always be reached.
class ErrorBox : public QDialog {
public:
    ErrorBox(const QString& caption, const String& utf8Text) {
        const QString text = ToQt(utf8Text);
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
            // Qt lays out one very long line slowly (a megabyte takes
            // minutes).
            QStringList lines;
            for (const String& line : InShortLines(utf8Text, 200)) lines.push_back(ToQt(line));
            area->setPlainText(lines.join(QLatin1Char('\n')));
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

// Screen readers are told the error box is an alert, as a message box is.
QAccessibleInterface* ErrorBoxAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String("QDialog") && object->objectName() == QLatin1String(kErrorBoxName)) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    }
    return nullptr;
}

}  // namespace

void InstallErrorBoxAccessible() { QAccessible::installFactory(ErrorBoxAccessible); }

void RemoveErrorBoxAccessible() { QAccessible::removeFactory(ErrorBoxAccessible); }

void ShowNativeErrorBox(const String& caption, const String& text) {
    if (posix::SessionEnded()) return;
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    const QPointer<QWidget> active = QApplication::activeWindow();
    {
        ErrorBox box(ToQt(caption), text);
        if (caption.empty()) x11::KeepTheTitleEmpty(box);
        box.exec();
    }
    if (active) active->activateWindow();
}

}  // namespace platform
