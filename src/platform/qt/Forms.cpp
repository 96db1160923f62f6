// Windows and controls on Qt 6 Widgets.
#include "platform/Forms.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <memory>

#include "platform/qt/Accessibility.h"
#include "platform/qt/QtText.h"
#include "platform/qt/X11.h"

namespace platform {

struct NativeControl {
    QWidget* widget;
};

namespace {

// The fallback for a design font this machine does not have.
constexpr const char* kSansSerif = "Liberation Sans";

// The label's lines, each break one LF.
QString DisplayText(const String& text) {
    QStringList lines;
    for (const String& line : DisplayLines(text)) lines.push_back(ToQt(line));
    return lines.join(QLatin1Char('\n'));
}

// A one-line edit box whose whole text is selected when the keyboard brings
// the focus to it, so that typing replaces it; a click only places the caret.
class EditBox : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        const Qt::FocusReason reason = event->reason();
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        const bool firstFocus = !focusedBefore_ && reason != Qt::MouseFocusReason;
        if (byKeyboard || firstFocus) selectAll();
        focusedBefore_ = true;
    }

private:
    bool focusedBefore_ = false;
};

// Which of the keys a form answers itself a key event is.
FormKey FormKeyOf(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return FormKey::Enter;
        case Qt::Key_Escape: return FormKey::Escape;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return FormKey::Tab;
        default: return FormKey::Other;
    }
}

// A push button that Enter presses as well as Space, as on the desktop the
// program was made for. No button is a default button. Escape and Tab need
// nothing of the form here: a top-level widget that is no dialog ignores
// Escape, and Qt moves the focus along the tab order itself (EditBox
// selects its text when Tab brings the focus).
class PushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (FormKeyAction(FormKeyOf(*event)) == KeyAction::PressFocusedButton) {
            if (!event->isAutoRepeat()) click();
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// The top-level window: a scroll area, so that a window smaller than its
// controls shows scroll bars. Controls stand at fixed places on the client.
//
// The design gives the outer rectangle, frame included. The frame is known
// only once the window manager has framed the window, and it may change
// later (another theme, a frame reported late): each time it changes, the
// client is fitted so that the outer rectangle stays where it was. Between
// frame changes the user moves and resizes the window freely, and the outer
// rectangle follows.
class FormWindow : public QScrollArea, private QAbstractNativeEventFilter {
public:
    FormWindow(QPoint position, QSize outerSize) : outer_(position, outerSize) {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        setWidgetResizable(true);
        auto* client = new QWidget;
        client->setBackgroundRole(QPalette::Button);
        client->setAutoFillBackground(true);
        setWidget(client);
        move(position);
        resize(outerSize);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~FormWindow() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    QWidget* client() const { return widget(); }

    // The scroll range reaches every control.
    void UpdateScrollRange() {
        const QRect extent = client()->childrenRect();
        client()->setMinimumSize(extent.right() + 1, extent.bottom() + 1);
    }

protected:
    bool event(QEvent* event) override {
        const bool result = QScrollArea::event(event);
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::WindowActivate:
                CheckFrameSoon();
                break;
            default:
                break;
        }
        return result;
    }

private:
    // A frame that changes without moving the client (a border below or to
    // the right) reaches the client only as the window manager's report of
    // the new frame, a property change; that is checked as well.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (isVisible() && x11::IsFrameChange(type, message, *this)) CheckFrameSoon();
        return false;
    }

    // Checks once the events at hand are handled, so that the frame and the
    // window's place are read when the window manager is done with them.
    void CheckFrameSoon() {
        if (checkPending_) return;
        checkPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                checkPending_ = false;
                CheckFrame();
            },
            Qt::QueuedConnection);
    }

    void CheckFrame() {
        if (windowHandle() == nullptr || !isVisible() || windowState() != Qt::WindowNoState) return;
        const x11::Placement now = x11::CurrentPlacement(*this);
        if (now.frame != frame_) {
            frame_ = now.frame;
            fitting_ = now.outer != outer_;
            if (fitting_) Fit();
        } else if (now.frame.isNull()) {
            // Not framed yet: nothing the user did has moved the window.
        } else if (!fitting_) {
            outer_ = now.outer;
        } else if (now.outer == outer_) {
            fitting_ = false;
        }
    }

    // Asks for the client size that makes the outer size outer_'s, with the
    // frame's top-left corner at outer_'s.
    void Fit() {
        if (!x11::FitFrame(*this, outer_, frame_)) setGeometry(outer_.marginsRemoved(frame_));
    }

    QRect outer_;       // where the window is meant to be, frame included
    QMargins frame_;    // the frame the client was last fitted to
    bool fitting_ = false;  // until the window manager has carried out a fit
    bool checkPending_ = false;
};

// A label's size for its text: the width of its widest line, trailing
// spaces included, and one line height for each line.
QSize FittingSize(const QLabel& label) {
    const QFontMetrics metrics(label.font());
    const QStringList lines = label.text().split('\n');
    int width = 0;
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    return QSize(width, static_cast<int>(lines.size()) * metrics.lineSpacing());
}

// A label fitted to its text, and the form's scroll range to the label.
// While the window is not yet shown that is done at once, for its first
// frame; on a shown window on the event loop's next turn, before the paint
// the new text asks for (Qt posts paints at low priority), so that a press
// saves without first waiting on the measuring of text.
class Label : public QLabel {
public:
    using QLabel::QLabel;

    void Fit() {
        if (!window()->isVisible()) {
            FitNow();
        } else if (!fitPending_) {
            fitPending_ = true;
            QMetaObject::invokeMethod(this, [this] { FitNow(); }, Qt::QueuedConnection);
        }
    }

private:
    void FitNow() {
        fitPending_ = false;
        resize(FittingSize(*this));
        if (auto* form = dynamic_cast<FormWindow*>(window())) form->UpdateScrollRange();
    }

    bool fitPending_ = false;
};

template <class Widget>
Widget* As(NativeControl* native) {
    return native == nullptr ? nullptr : static_cast<Widget*>(native->widget);
}

}  // namespace

struct NativeForm {
    std::unique_ptr<FormWindow> window;
    std::vector<std::unique_ptr<NativeControl>> controls;
};

void TLabel::ShowNativeCaption() {
    auto* label = As<Label>(native_);
    if (label == nullptr) return;
    label->setText(DisplayText(caption_));
    label->Fit();
}

void TForm::WillAnnounceNative(TLabel&) {}

void TForm::AnnounceNative(const std::vector<TLabel*>& labels) {
    QStringList texts;
    for (TLabel* label : labels) {
        if (auto* widget = As<QLabel>(label->native_)) texts << widget->text();
    }
    if (!texts.isEmpty()) Announce(*native_->window->client(), texts.join(QLatin1Char('\n')));
}

String TEdit::Text() const {
    const auto* edit = As<QLineEdit>(native_);
    return edit == nullptr ? String() : FromQt(edit->text());
}

String TButton::Caption() const {
    const auto* button = As<QPushButton>(native_);
    return button == nullptr ? String() : FromQt(button->text());
}

TForm::TForm(const FormDesign& design, const TClassInfo& classInfo)
    : design_(design), classInfo_(classInfo) {}

TForm::~TForm() = default;

void TForm::CreateNativeWindow() {
    native_ = std::make_unique<NativeForm>();
    native_->window = std::make_unique<FormWindow>(QPoint(design_.left, design_.top),
                                                   QSize(design_.width, design_.height));
    FormWindow& window = *native_->window;
    window.setObjectName(ToQt(design_.name));
    window.setWindowTitle(ToQt(design_.caption));
    QFont font;
    font.setFamilies({ToQt(design_.font.name), kSansSerif});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(design_.font.height);
    window.setFont(font);
}

NativeControl* TForm::CreateNativeControl(const ControlDesign& d) {
    QWidget* parent = native_->window->client();
    QWidget* widget = nullptr;
    switch (d.kind) {
        case ControlKind::Label: {
            auto* label = new Label(parent);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setBackgroundRole(QPalette::Button);
            label->setAutoFillBackground(true);
            widget = label;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new EditBox(parent);
            edit->setMaxLength(INT_MAX);
            edit->setText(ToQt(d.text));
            widget = edit;
            break;
        }
        case ControlKind::Button: {
            auto* button = new PushButton(ToQt(d.text), parent);
            button->setAutoDefault(false);
            widget = button;
            break;
        }
    }
    widget->setObjectName(ToQt(d.name));
    widget->setGeometry(d.left, d.top, d.width, d.height);
    widget->setFocusPolicy(d.tabOrder >= 0 ? Qt::StrongFocus : Qt::NoFocus);
    native_->controls.push_back(std::make_unique<NativeControl>(NativeControl{widget}));
    return native_->controls.back().get();
}

void TForm::NameNativeControl(TControl& label, TControl& target, const char* name) {
    As<QLabel>(label.native_)->setBuddy(target.native_->widget);
    target.native_->widget->setAccessibleName(ToQt(name));
}

void TForm::SetNativeTabOrder(const std::vector<TControl*>& order) {
    for (std::size_t i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1]->native_->widget, order[i]->native_->widget);
    }
    if (!order.empty()) order.front()->native_->widget->setFocus(Qt::OtherFocusReason);
}

void TForm::ConnectNativeClick(TButton& button) {
    TButton* sender = &button;
    QObject::connect(As<QPushButton>(button.native_), &QPushButton::clicked,
                     [sender] { DispatchEvent(sender->OnClick, sender); });
}

void TForm::FinishNativeWindow() {
    native_->window->UpdateScrollRange();
    AnnounceOn(
        *native_->window, *native_->window->client(), [this] { return Activated(); },
        [this] { SayWaitingLabels(); });
}

void TForm::Show() {
    if (native_) native_->window->show();
}

void TForm::Close() {
    if (native_) native_->window->close();
}

bool TForm::Visible() const { return native_ && native_->window->isVisible(); }

}  // namespace platform
