// Windows and their controls: the form, labels, edit boxes and buttons.
//
// A form is built from its design description: plain data naming each
// control, where it stands and what it shows, and naming the handler of each
// event. The form class publishes its control fields and its handlers by
// name; building binds the two, and a name that matches nothing is an error.
// No type of the window system appears here: each backend keeps its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"

namespace platform {

class TObject {
public:
    virtual ~TObject() = default;
};

// An event handler; Sender is the object the event happened to.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Runs handler for Sender. This is the one place where an error raised by the
// program's handlers is caught: it goes to the application's error display.
void DispatchEvent(const TNotifyEvent& handler, TObject* Sender);

// The lines a label shows for its text, by the rule of LineBreaks.h with LF
// CR one break: each CR LF, LF CR, lone CR or lone LF ends one line. An
// empty text is one empty line.
std::vector<String> DisplayLines(std::string_view text);

// Watches what the forms announce to screen readers, for tests: watcher
// gets the texts of each announcement's labels, in order, as the form hands
// them to the window system to say. An empty function stops watching.
void SetAnnouncementWatcher(std::function<void(const std::vector<String>& texts)> watcher);

// ---- The keyboard ---------------------------------------------------------

// The keys a form answers itself, the same on every window system: each
// backend tells which of them a key event is and does what FormKeyAction
// says. Space on a button and the keys of an edit box are the controls' own.
enum class FormKey { Enter, Escape, Tab, Other };

enum class KeyAction {
    // The focused button is pressed, once per press: a held key's repeats
    // press nothing. In an edit box nothing happens: a form has no default
    // button.
    PressFocusedButton,
    // Nothing happens: a form has no cancel button.
    Nothing,
    // The focus moves along the tab order (with Shift, back); an edit box
    // that it reaches has its whole text selected, so that typing replaces
    // it.
    NextControl,
    // The focused control's own handling.
    ControlsOwn,
};

constexpr KeyAction FormKeyAction(FormKey key) {
    switch (key) {
        case FormKey::Enter: return KeyAction::PressFocusedButton;
        case FormKey::Escape: return KeyAction::Nothing;
        case FormKey::Tab: return KeyAction::NextControl;
        case FormKey::Other: break;
    }
    return KeyAction::ControlsOwn;
}

// ---- Design description ---------------------------------------------------

enum class ControlKind { Label, Edit, Button };

struct ControlDesign {
    ControlKind kind;
    const char* name;
    int left, top, width, height;  // pixels at the design density; labels size themselves
    const char* text;               // a label's or button's caption, an edit box's text
    int tabOrder = -1;              // -1: not in the tab order
    const char* onClick = nullptr;  // a published handler's name
    const char* focusControl = nullptr;  // a label's: the control it names
};

struct FontDesign {
    const char* name;  // used where installed; otherwise a sans-serif font
    int height;        // character height in pixels at the design density
};

struct FormDesign {
    const char* name;
    const char* caption;
    int left, top, width, height;  // outer frame, pixels at the design density
    FontDesign font;
    int pixelsPerInch;
    const char* onCreate = nullptr;  // a published handler's name
    std::vector<ControlDesign> controls;
    int textHeight = 0;  // one line of the font in pixels at the design density; 0: unknown
};

// ---- Controls -------------------------------------------------------------

struct NativeControl;
class TForm;

class TComponent : public TObject {
public:
    String Name;
};

class TControl : public TComponent {
protected:
    friend class TForm;
    NativeControl* native_ = nullptr;  // owned by the window
    TForm* form_ = nullptr;            // the form it stands on
};

class TLabel : public TControl {
public:
    String Caption() const { return caption_; }
    // Sets the text, resizes the label to fit it and repaints it. CR LF,
    // LF CR, a lone CR or a lone LF each start a new line.
    void SetCaption(const String& caption);

private:
    // The window system's side: shows the text's lines, sizes the label to
    // them, repaints it.
    void ShowNativeCaption();

    String caption_;
};

class TEdit : public TControl {
public:
    // The whole current text, as typed.
    String Text() const;
};

class TButton : public TControl {
public:
    String Caption() const;
    TNotifyEvent OnClick;
};

// ---- Published names ------------------------------------------------------

// What a form class makes known by name to its design description.
struct PublishedField {
    const char* name;
    std::function<bool(TForm&, TComponent&)> bind;  // false: wrong kind of control
};

struct PublishedMethod {
    const char* name;
    std::function<void(TForm&, TObject*)> call;
};

struct TClassInfo {
    std::vector<PublishedField> fields;
    std::vector<PublishedMethod> methods;
};

// A control field of a form class, bound by its name.
template <class Form, class Control>
PublishedField Field(const char* name, Control* Form::*member) {
    return {name, [member](TForm& form, TComponent& component) {
                auto* control = dynamic_cast<Control*>(&component);
                if (control == nullptr) return false;
                static_cast<Form&>(form).*member = control;
                return true;
            }};
}

// An event handler of a form class, found by its name.
template <class Form>
PublishedMethod Method(const char* name, void (Form::*handler)(TObject*)) {
    return {name, [handler](TForm& form, TObject* sender) {
                (static_cast<Form&>(form).*handler)(sender);
            }};
}

// ---- The form -------------------------------------------------------------

struct NativeForm;

class TForm : public TComponent {
public:
    TForm(const FormDesign& design, const TClassInfo& classInfo);
    ~TForm() override;

    // Builds the window and its controls from the design, binds the fields
    // and handlers, then runs the creation handler (its error goes to the
    // error display and the window is built all the same). Throws Exception
    // when the design names a field or handler that does not exist.
    void Construct();

    String Caption() const;
    void Show();
    void Close();
    bool Visible() const;

    TComponent* FindComponent(const String& name) const;

    TNotifyEvent OnCreate;

    // For the window system's side: the window has become active; true the
    // first time, when SayWaitingLabels is to follow once the activation has
    // been handled.
    bool Activated();
    void SayWaitingLabels();

private:
    TNotifyEvent ResolveHandler(const char* name);

    // The window system's side of building, one per backend: the hidden
    // window with the design's settings, one control of the design, a label
    // naming the control it stands for, the tab order (the first control gets
    // the focus), a button's click reaching its OnClick, and the last touches
    // once every control is in place.
    void CreateNativeWindow();
    NativeControl* CreateNativeControl(const ControlDesign& design);
    void NameNativeControl(TControl& label, TControl& target, const char* name);
    void SetNativeTabOrder(const std::vector<TControl*>& order);
    void ConnectNativeClick(TButton& button);
    void FinishNativeWindow();

    // Screen readers: the texts the window is built with are not announced;
    // a later text is, once, and one set before the window was first active
    // once it first is. The backend reports each activation (Activated),
    // says the waiting labels once the system is done with the first, and
    // announces natively.
    friend class TLabel;
    void LabelChanged(TLabel& label);
    // Tells the watcher, then screen readers, the labels' new texts.
    void AnnounceLabels(const std::vector<TLabel*>& labels);
    // The label will be announced, now or once the window is first active.
    void WillAnnounceNative(TLabel& label);
    // Tells screen readers the labels' new texts, in this order.
    void AnnounceNative(const std::vector<TLabel*>& labels);

    bool built_ = false;
    bool activated_ = false;
    std::vector<TLabel*> waiting_;

    const FormDesign& design_;
    const TClassInfo& classInfo_;
    std::vector<std::unique_ptr<TControl>> controls_;
    std::unique_ptr<NativeForm> native_;
};

}  // namespace platform
