// The application object: the event loop, the main form, the error display,
// and the few facts of the running process the program needs.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Forms.h"
#include "platform/SysUtils.h"

namespace platform {

struct NativeApplication;

class TApplication {
public:
    // Starts the window system. No command-line argument reaches it; its
    // environment (the display, the platform plugin) still does.
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize() {}

    // Allocates a form, stores it in reference before it is built, then
    // builds it (running its creation handler). The first form created is
    // the main form.
    template <class FormClass>
    void CreateForm(FormClass*& reference) {
        auto form = std::make_unique<FormClass>();
        reference = form.get();
        AddForm(std::move(form));
    }

    // Shows the main form and runs the event loop until the main form is
    // closed; then frees the forms.
    void Run();

    // Frees every form. Run does it at the end; tests do it between cases.
    void DestroyForms();

    TForm* MainForm() const { return mainForm_; }

    // Hands an error to the error display.
    void ShowException(const Exception& error);

    // The caption of every error box.
    String Title;

    // The error display; when unset, the error box shows the bare message.
    std::function<void(const Exception&)> OnException;

private:
    void AddForm(std::unique_ptr<TForm> form);
    // The window system's part of showing an error, before it is shown.
    void ShowingNativeException();

    std::unique_ptr<NativeApplication> native_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

// The one application object, set while it exists.
extern TApplication* Application;

// Hands the error being handled to the application's error display, as
// PassCurrentError passes it; nothing without an application. Call only
// inside a catch block.
void ShowCurrentError();

// The full path of the running program's executable.
String ExecutablePath();

// The modal error box: critical icon, one OK button. Returns when the user
// has closed it; until then the program's windows take no input. Afterwards
// the window that was active before is active again.
//
// On every window system the text goes to the system's own box while it
// fits there comfortably, within bounds that the backend names for its box;
// a longer text, or one that wraps taller, goes to the long box: the same
// caption, icon and OK button, the text in a read-only area that scrolls, in
// the lines of InShortLines, the whole box within the screen's work area,
// so that its OK button is always on screen. In either box the focus starts
// on OK, and Enter and Escape close the box as OK does; in the long box Tab
// moves between the text and OK.
void ShowErrorBox(const String& caption, const String& text);

// The lines of an error's text as the error box shows them, by the rule of
// LineBreaks.h with LF CR two breaks: each CR LF, lone CR or lone LF ends a
// line, and LF CR ends two. An empty text is one empty line.
std::vector<std::string_view> ErrorTextLines(std::string_view text);

// A long text in the lines a box shows it in, for a box that does not wrap
// lines itself (wrapping one very long line takes minutes): the lines of
// ErrorTextLines, each cut after lineLength characters. How long a line the
// box lays out quickly is the window system's to say.
std::vector<String> InShortLines(std::string_view text, std::size_t lineLength);

// Replaces the error box, for tests that watch errors instead of answering
// boxes. An empty function restores the real box.
void SetErrorBoxHandler(std::function<void(const String& caption, const String& text)> handler);

}  // namespace platform
