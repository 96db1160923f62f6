// What the application object does the same on every window system: keeping
// its forms and knowing the main one, handing errors to the error display,
// and the hook that lets tests watch error boxes instead of answering them.
#include "platform/Application.h"

#include "platform/ApplicationSys.h"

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

std::vector<String> InShortLines(std::string_view text, std::size_t lineLength) {
    std::vector<String> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
            column = 0;
            continue;
        }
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
    return lines;
}

void SetErrorBoxHandler(std::function<void(const String& caption, const String& text)> handler) {
    ErrorBoxHandler() = std::move(handler);
}

}  // namespace platform
