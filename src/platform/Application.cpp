// What the application object does the same on every window system: keeping
// its forms and knowing the main one, handing errors to the error display,
// and the hook that lets tests watch error boxes instead of answering them.
#include "platform/Application.h"

#include "platform/ApplicationSys.h"
#include "platform/LineBreaks.h"

namespace platform {

TApplication* Application = nullptr;

namespace {

std::function<void(const String&, const String&)>& ErrorBoxHandler() {
    static std::function<void(const String&, const String&)> handler;
    return handler;
}

}  // namespace

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    TForm& created = *form;
    forms_.push_back(std::move(form));
    created.Construct();
    if (mainForm_ == nullptr) mainForm_ = &created;
}

void TApplication::DestroyForms() {
    mainForm_ = nullptr;
    forms_.clear();
}

void TApplication::ShowException(const Exception& error) {
    ShowingNativeException();
    if (OnException) {
        OnException(error);
    } else {
        ShowErrorBox(Title, error.Message);
    }
}

void ShowCurrentError() {
    PassCurrentError([](const Exception& error) {
        if (Application != nullptr) Application->ShowException(error);
    });
}

void ShowErrorBox(const String& caption, const String& text) {
    if (const auto& handler = ErrorBoxHandler()) {
        handler(caption, text);
        return;
    }
    ShowNativeErrorBox(caption, text);
}

std::vector<std::string_view> ErrorTextLines(std::string_view text) {
    // LF CR is two breaks, as the system's own box draws it on Windows and
    // Qt's label in its box draws it: the long box, given its lines one by
    // one, shows them the same.
    return SplitLines(text, LfCr::TwoBreaks);
}

std::vector<String> InShortLines(std::string_view text, std::size_t lineLength) {
    std::vector<String> lines;
    for (const std::string_view line : ErrorTextLines(text)) {
        lines.emplace_back();
        std::size_t column = 0;
        for (const char c : line) {
            // A character is never cut: its continuation bytes stay with it.
            if (!IsUtf8Continuation(c)) {
                if (column == lineLength) {
                    lines.emplace_back();
                    column = 0;
                }
                ++column;
            }
            lines.back() += c;
        }
    }
    return lines;
}

void SetErrorBoxHandler(std::function<void(const String& caption, const String& text)> handler) {
    ErrorBoxHandler() = std::move(handler);
}

}  // namespace platform
