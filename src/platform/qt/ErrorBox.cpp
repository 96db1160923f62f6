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

// A label lays out its whole text at once and does not scroll: a text goes
// to one only while it stays within these bounds, so that the box stays well
// within the screen and is laid out at once. Width is measured, in the
// box's font; the line length bounds what measuring a line may cost.
constexpr qsizetype kShortBoxLines = 20;
constexpr qsizetype kShortBoxLineLength = 400;  // characters
int ShortBoxWidth(const QRect& available) { return available.width() * 3 / 5; }

// The long box's text area wraps its lines itself, at word boundaries, and
// lays out a line of this length at once; one very long line takes it
// minutes (a megabyte).
constexpr std::size_t kLongBoxLineLength = 200;  // characters
// Its text area's least size, at most half the screen each way: the box
// grows from there with the text, up to the whole screen.
QSize LongBoxTextSize(const QRect& available) {
    return {std::min(560, available.width() / 2), std::min(320, available.height() / 2)};
}

// The error box. Its text is plain text, never markup. A text too large for
// a label goes into a scrolling read-only text area, so that the box fits
// the screen and its OK button can always be reached.
class ErrorBox : public QDialog {
public:
    ErrorBox(const QString& caption, const String& utf8Text) {
        setObjectName(kErrorBoxName);
        setWindowTitle(caption);
        setWindowModality(Qt::ApplicationModal);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);

        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);

        auto* icon = new QLabel;
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
        icon->setAlignment(Qt::AlignTop);

        QStringList lines;
        for (const std::string_view line : ErrorTextLines(utf8Text)) {
            lines.push_back(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        }

        QWidget* body = nullptr;
        if (FitsALabel(lines, available)) {
            auto* label = new QLabel(lines.join(QLatin1Char('\n')));
            label->setTextFormat(Qt::PlainText);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            body = label;
        } else {
            auto* area = new QPlainTextEdit;
            area->setReadOnly(true);
            area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            QStringList shortLines;
            for (const String& line : InShortLines(utf8Text, kLongBoxLineLength)) {
                shortLines.push_back(ToQt(line));
            }
            area->setPlainText(shortLines.join(QLatin1Char('\n')));
            area->setMinimumSize(LongBoxTextSize(available));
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
    bool FitsALabel(const QStringList& lines, const QRect& available) const {
        if (lines.size() > kShortBoxLines) return false;
        const QFontMetrics metrics(font());
        for (const QString& line : lines) {
            if (line.size() > kShortBoxLineLength) return false;
            if (metrics.horizontalAdvance(line) > ShortBoxWidth(available)) return false;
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
