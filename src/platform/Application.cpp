// What the application object does the same on every window system: keeping
// its forms and knowing the main one.
#include "platform/Application.h"

namespace platform {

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

}  // namespace platform
