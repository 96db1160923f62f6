// Windows and controls on Qt 6 Widgets.
#include "platform/Forms.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/Application.h"
#include "platform/qt/Accessibility.h"
#include "platform/qt/QtText.h"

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

// A push button that Enter presses as well as Space, as on the desktop the
// program was made for. No button is a default button.
class PushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (!event->isAutoRepeat()) click();
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// The connection to the X server when the windows are on one (the xcb
// platform), else null.
xcb_connection_t* XConnection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

template <class Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

// The property in which the window manager reports a window's frame.
xcb_atom_t FrameExtentsAtom(xcb_connection_t* connection) {
    static const xcb_atom_t atom = [connection] {
        constexpr char kName[] = "_NET_FRAME_EXTENTS";
        const XReply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }();
    return atom;
}

// Where a top-level window is on the screen: its outer rectangle, frame
// included, and the frame around its client.
struct Placement {
    QRect outer;
    QMargins frame;
};

// Read from the X server itself: the outer rectangle is the window
// manager's frame window, the root's child that holds the client. Qt's own
// idea of the frame is renewed only once the window manager reports the
// change, which can be after the client has moved into its new frame.
// Elsewhere Qt's idea serves.
Placement CurrentPlacement(const QWidget& window) {
    const QMargins known = window.windowHandle()->frameMargins();
    const Placement fallback{window.geometry().marginsAdded(known), known};
    xcb_connection_t* connection = XConnection();
    if (connection == nullptr) return fallback;
    const auto client = static_cast<xcb_window_t>(window.winId());
    xcb_window_t frame = client;
    for (;;) {
        const XReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, frame), nullptr), &std::free);
        if (!tree) return fallback;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) break;
        frame = tree->parent;
    }
    const XReply<xcb_get_geometry_reply_t> outer(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, frame), nullptr), &std::free);
    const XReply<xcb_get_geometry_reply_t> inner(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, client), nullptr), &std::free);
    if (!outer || !inner) return fallback;
    const XReply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, client, outer->root, 0, 0), nullptr),
        &std::free);
    if (!origin) return fallback;
    const int border = outer->border_width;
    const QRect outerRect(outer->x, outer->y, outer->width + 2 * border, outer->height + 2 * border);
    const QRect clientRect(origin->dst_x, origin->dst_y, inner->width, inner->height);
    return {outerRect, QMargins(clientRect.left() - outerRect.left(), clientRect.top() - outerRect.top(),
                                outerRect.right() - clientRect.right(),
                                outerRect.bottom() - clientRect.bottom())};
}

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
        if (type != "xcb_generic_event_t" || !isVisible()) return false;
        const auto* generic = static_cast<const xcb_generic_event_t*>(message);
        if ((generic->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
        xcb_connection_t* connection = XConnection();
        if (connection != nullptr && property->atom == FrameExtentsAtom(connection) &&
            property->window == static_cast<xcb_window_t>(winId())) {
            CheckFrameSoon();
        }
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
        const Placement now = CurrentPlacement(*this);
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
    // frame's top-left corner at outer_'s. On X this is one request to the
    // window manager, which places the frame by the window's gravity
    // (north-west: the frame's corner at the point asked for), whatever Qt
    // believes the frame to be at this moment.
    void Fit() {
        const QSize size = outer_.size().shrunkBy(frame_);
        xcb_connection_t* connection = XConnection();
        if (connection == nullptr) {
            setGeometry(outer_.marginsRemoved(frame_));
            return;
        }
        const std::uint32_t values[] = {static_cast<std::uint32_t>(outer_.x()),
                                        static_cast<std::uint32_t>(outer_.y()),
                                        static_cast<std::uint32_t>(std::max(size.width(), 1)),
                                        static_cast<std::uint32_t>(std::max(size.height(), 1))};
        xcb_configure_window(connection, static_cast<xcb_window_t>(winId()),
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(connection);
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

template <class Widget>
Widget* As(NativeControl* native) {
    return native == nullptr ? nullptr : static_cast<Widget*>(native->widget);
}

}  // namespace

struct NativeForm {
    std::unique_ptr<FormWindow> window;
    std::vector<std::unique_ptr<NativeControl>> controls;
};

void TLabel::SetCaption(const String& caption) {
    caption_ = caption;
    auto* label = As<QLabel>(native_);
    if (label == nullptr) return;
    label->setText(DisplayText(caption_));
    label->resize(FittingSize(*label));
    if (auto* window = dynamic_cast<FormWindow*>(label->window())) window->UpdateScrollRange();
    LabelChanged(*label);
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
    font.setFamilies({QString::fromUtf8(design_.font.name), kSansSerif});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(design_.font.height);
    window.setFont(font);
}

NativeControl* TForm::CreateNativeControl(const ControlDesign& d) {
    QWidget* parent = native_->window->client();
    QWidget* widget = nullptr;
    switch (d.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(parent);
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
            edit->setText(QString::fromUtf8(d.text));
            widget = edit;
            break;
        }
        case ControlKind::Button: {
            auto* button = new PushButton(QString::fromUtf8(d.text), parent);
            button->setAutoDefault(false);
            widget = button;
            break;
        }
    }
    widget->setObjectName(QString::fromUtf8(d.name));
    widget->setGeometry(d.left, d.top, d.width, d.height);
    widget->setFocusPolicy(d.tabOrder >= 0 ? Qt::StrongFocus : Qt::NoFocus);
    native_->controls.push_back(std::make_unique<NativeControl>(NativeControl{widget}));
    return native_->controls.back().get();
}

void TForm::NameNativeControl(TControl& label, TControl& target, const char* name) {
    As<QLabel>(label.native_)->setBuddy(target.native_->widget);
    target.native_->widget->setAccessibleName(QString::fromUtf8(name));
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
    AnnounceLabelChanges(*native_->window, *native_->window->client());
}

void TForm::Show() {
    if (native_) native_->window->show();
}

void TForm::Close() {
    if (native_) native_->window->close();
}

bool TForm::Visible() const { return native_ && native_->window->isVisible(); }

}  // namespace platform
