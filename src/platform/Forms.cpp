// Building a form from its design: what every window system shares. The
// backend makes the native window and controls; binding the design's names
// to the form class's fields and handlers happens here.
#include "platform/Forms.h"

#include <algorithm>

#include "platform/Application.h"
#include "platform/LineBreaks.h"

namespace platform {
// An empty handler counts as nothing to do, so a design without onCreate and a button without a
// handler both pass through here harmlessly.
void DispatchEvent(const TNotifyEvent& handler, TObject* Sender) {
    if (!handler) return;
    try {
        handler(Sender);
    } catch (...) {
        // Called from within the catch block, while the exception is still the current one; after
        // the block it could no longer be looked up.
        ShowCurrentError();
    }
}

std::vector<String> DisplayLines(std::string_view text) {
    // LF CR is one break: the summary separates its lines with it, and the
    // window has room for three lines below the summary's top, not five
    // (the cash caption stands one pixel below the third).
    std::vector<String> lines;
    for (const std::string_view line : SplitLines(text, LfCr::OneBreak)) lines.emplace_back(line);
    return lines;
}

// Compares the text of the names, not the pointers. A null name gives an empty handler, while an
// unknown one throws, so a misspelt design fails during Construct rather than at the first click.
TNotifyEvent TForm::ResolveHandler(const char* name) {
    if (name == nullptr) return {};
    for (const auto& method : classInfo_.methods) {
        if (String(method.name) == name) {
            auto call = method.call;
            // The handler keeps its own copy of the method's call but only a bare pointer to the
            // form, so it must not run after the form is gone.
            return [this, call](TObject* sender) { call(*this, sender); };
        }
    }
    throw Exception("The design of " + String(design_.name) + " names the handler " + name +
                    ", which does not exist");
}

void TForm::Construct() {
    Name = design_.name;
    CreateNativeWindow();

    std::vector<std::pair<int, TControl*>> tabOrder;
    for (const ControlDesign& d : design_.controls) {
        std::unique_ptr<TControl> control;
        switch (d.kind) {
            case ControlKind::Label: control = std::make_unique<TLabel>(); break;
            case ControlKind::Edit: control = std::make_unique<TEdit>(); break;
            case ControlKind::Button: control = std::make_unique<TButton>(); break;
        }
        control->Name = d.name;
        control->form_ = this;
        control->native_ = CreateNativeControl(d);
        // Comes after form_ and native_ are set: without native_, SetCaption would only store the
        // text and show nothing. LabelChanged ignores this call because built_ is still false.
        if (auto* label = dynamic_cast<TLabel*>(control.get())) label->SetCaption(d.text);
        // The raw pointer stays good when the control moves into controls_, since only its owner
        // changes, not its address.
        if (d.tabOrder >= 0) tabOrder.emplace_back(d.tabOrder, control.get());
        controls_.push_back(std::move(control));
    }

    // A label that names a control is read out as that control's name.
    for (const ControlDesign& d : design_.controls) {
        if (d.focusControl == nullptr) continue;
        auto* target = dynamic_cast<TControl*>(FindComponent(d.focusControl));
        if (target == nullptr) {
            throw Exception("The design of " + String(design_.name) + " names the control " +
                            d.focusControl + ", which does not exist");
        }
        NameNativeControl(*static_cast<TControl*>(FindComponent(d.name)), *target, d.text);
    }

    // Stable, so controls with equal numbers keep the design's order: A 1, B 0, C 1 becomes B, A,
    // C.
    std::stable_sort(tabOrder.begin(), tabOrder.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TControl*> order;
    for (const auto& entry : tabOrder) order.push_back(entry.second);
    SetNativeTabOrder(order);

    for (const auto& field : classInfo_.fields) {
        TComponent* component = FindComponent(field.name);
        // The bind fails when the control found is of another kind than the field, such as an edit
        // box for a label field.
        if (component == nullptr || !field.bind(*this, *component)) {
            throw Exception("The design of " + String(design_.name) + " has no suitable control " +
                            field.name);
        }
    }
    for (const ControlDesign& d : design_.controls) {
        if (d.onClick == nullptr) continue;
        auto* button = dynamic_cast<TButton*>(FindComponent(d.name));
        if (button == nullptr) throw Exception(String("Only a button has a click handler: ") + d.name);
        button->OnClick = ResolveHandler(d.onClick);
        ConnectNativeClick(*button);
    }
    OnCreate = ResolveHandler(design_.onCreate);
    FinishNativeWindow();
    // Set before OnCreate runs, so that captions set by that handler count as changes to announce,
    // unlike those from the design.
    built_ = true;

    DispatchEvent(OnCreate, this);
}

void TLabel::SetCaption(const String& caption) {
    caption_ = caption;
    // Without a native control the text is only kept; nothing is shown or announced.
    if (native_ == nullptr) return;
    ShowNativeCaption();
    if (form_ != nullptr) form_->LabelChanged(*this);
}

namespace {

std::function<void(const std::vector<String>&)>& AnnouncementWatcher() {
    static std::function<void(const std::vector<String>&)> watcher;
    return watcher;
}

}  // namespace

void SetAnnouncementWatcher(std::function<void(const std::vector<String>& texts)> watcher) {
    AnnouncementWatcher() = std::move(watcher);
}

void TForm::AnnounceLabels(const std::vector<TLabel*>& labels) {
    // An empty function tests false, which is how watching is stopped.
    if (const auto& watcher = AnnouncementWatcher()) {
        std::vector<String> texts;
        for (const TLabel* label : labels) texts.push_back(label->Caption());
        watcher(texts);
    }
    AnnounceNative(labels);
}

void TForm::LabelChanged(TLabel& label) {
    if (!built_) return;
    WillAnnounceNative(label);
    if (activated_) {
        AnnounceLabels({&label});
    } else if (std::find(waiting_.begin(), waiting_.end(), &label) == waiting_.end()) {
        waiting_.push_back(&label);
    }
}

bool TForm::Activated() {
    if (activated_) return false;
    activated_ = true;
    return true;
}

void TForm::SayWaitingLabels() {
    // The list is emptied before anything is announced, so a further call finds nothing to repeat.
    const std::vector<TLabel*> waiting = std::move(waiting_);
    waiting_.clear();
    if (!waiting.empty()) AnnounceLabels(waiting);
}

// Exact match; with duplicate names the first control in design order wins.
TComponent* TForm::FindComponent(const String& name) const {
    for (const auto& control : controls_) {
        if (control->Name == name) return control.get();
    }
    return nullptr;
}

String TForm::Caption() const { return design_.caption; }

}  // namespace platform
