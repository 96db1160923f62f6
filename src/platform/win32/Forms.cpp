// Windows and controls on the Windows API: a top-level window of our own
// class holding STATIC, EDIT and BUTTON controls.
#include "platform/Forms.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/Application.h"
#include "platform/win32/ErrorBox.h"
#include "platform/win32/Focus.h"
#include "platform/win32/NativeForm.h"
#include "platform/win32/Painting.h"
#include "platform/win32/Scrolling.h"
#include "platform/win32/Utf16.h"

namespace platform {

namespace win32 {

std::vector<NativeForm*>& Forms() {
    static std::vector<NativeForm*> forms;
    return forms;
}

NativeForm* NativeOf(HWND window) {
    return reinterpret_cast<NativeForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

namespace {

constexpr wchar_t kFormClass[] = L"TForm";
// Control IDs start here, in design order. IDs 1 and 2 are IDOK and
// IDCANCEL, which the dialog manager sends for Enter and Escape.
constexpr int kFirstControlId = 100;
// Posted at the first activation: the labels that changed before it are
// announced once the activation itself has been.
constexpr UINT kAnnounceWaiting = WM_APP + 1;

// ---- The form's window --------------------------------------------------------

LRESULT FormMessage(NativeForm& form, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (RefusedWhileModal(message, wParam)) return 0;
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                if (TButton* button = form.ButtonOf(reinterpret_cast<HWND>(lParam))) {
                    DispatchEvent(button->OnClick, button);
                    return 0;
                }
            }
            break;
        case WM_CLOSE:
            // The main form asks nothing: its close ends the program. Any
            // other form only hides.
            if (Application != nullptr && Application->MainForm() == form.form) {
                PostQuitMessage(0);
            } else {
                ShowWindow(window, SW_HIDE);
            }
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_MINIMIZE && Application != nullptr &&
                Application->MainForm() == form.form && ApplicationWindow() != nullptr) {
                MinimizeApplication();
                return 0;
            }
            break;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus != nullptr && IsChild(window, focus)) form.savedFocus = focus;
            } else if (HIWORD(wParam) == 0) {
                RestoreFocus(form);
                if (form.form != nullptr && form.form->Activated()) PostMessageW(window, kAnnounceWaiting, 0, 0);
            }
            return 0;
        case kAnnounceWaiting:
            if (form.form != nullptr) form.form->SayWaitingLabels();
            return 0;
        case WM_SETFOCUS:
            RestoreFocus(form);
            return 0;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) UpdateScrollBars(form);
            break;
        case WM_HSCROLL:
            Scroll(form, SB_HORZ, wParam);
            return 0;
        case WM_VSCROLL:
            Scroll(form, SB_VERT, wParam);
            return 0;
        case WM_MOUSEWHEEL:
            if (ScrollByWheel(form, wParam)) return 0;
            break;
    }
    if (LRESULT result = 0; EndOfSession(message, wParam, result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<NativeForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    NativeForm* form = NativeOf(window);
    if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return Guarded([&] { return FormMessage(*form, window, message, wParam, lParam); });
}

void RegisterFormClass() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW windowClass = ProgramWindowClass(FormProc, kFormClass);
    windowClass.style = CS_DBLCLKS;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassExW(&windowClass);
    registered = true;
}

int Scaled(const NativeForm& form, int value) { return MulDiv(value, form.scaleBy, form.scaleOf); }

// Marks one longest run of values that rises, not necessarily adjacent.
std::vector<bool> LongestRising(const std::vector<std::size_t>& values) {
    const std::size_t n = values.size();
    std::vector<std::size_t> length(n, 1), before(n, n);
    std::size_t end = n;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (values[j] < values[i] && length[j] + 1 > length[i]) {
                length[i] = length[j] + 1;
                before[i] = j;
            }
        }
        if (end == n || length[i] > length[end]) end = i;
    }
    std::vector<bool> marked(n, false);
    for (std::size_t i = end; i < n; i = before[i]) marked[i] = true;
    return marked;
}

}  // namespace

HWND FormWindow(const TForm& form) {
    for (NativeForm* native : Forms()) {
        if (native->form == &form) return native->window;
    }
    return nullptr;
}

TForm* FormOfWindow(HWND window) {
    for (NativeForm* native : Forms()) {
        if (native->window == window) return native->form;
    }
    return nullptr;
}

}  // namespace win32

using win32::Widen;

void TLabel::ShowNativeCaption() {
    HWND label = native_->window;
    std::wstring text = Widen(caption_);
    if (text == native_->text) return;  // shown already, at its size
    if (SetWindowTextW(label, text.c_str())) native_->text = std::move(text);
    NativeForm& form = *form_->native_;
    const SIZE size = win32::LabelTextSize(caption_, form.font);
    SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    InvalidateRect(label, nullptr, TRUE);
    // While the form is built its scroll range waits for the last control.
    if (form.built) win32::UpdateScrollRange(form);
}

// A label whose text is set once the window is built is a live region.
void TForm::WillAnnounceNative(TLabel& label) {
    NativeControl& native = *label.native_;
    if (!native.liveRegion) native.liveRegion = win32::MakeLiveRegion(native.window);
}

void TForm::AnnounceNative(const std::vector<TLabel*>& labels) {
    for (TLabel* label : labels) {
        if (IsWindow(label->native_->window)) win32::LiveRegionChanged(label->native_->window);
    }
}

// A unit that is not UTF-16 in a control's text becomes U+FFFD, as the
// window shows it.
String TEdit::Text() const {
    return native_ == nullptr ? String() : win32::Utf16ToUtf8(win32::WindowText(native_->window), U'\uFFFD');
}

String TButton::Caption() const {
    return native_ == nullptr ? String() : win32::Utf16ToUtf8(win32::WindowText(native_->window), U'\uFFFD');
}

TForm::TForm(const FormDesign& design, const TClassInfo& classInfo)
    : design_(design), classInfo_(classInfo) {}

TForm::~TForm() {
    if (!native_) return;
    auto& forms = win32::Forms();
    forms.erase(std::remove(forms.begin(), forms.end(), native_.get()), forms.end());
    if (native_->window != nullptr && IsWindow(native_->window)) {
        SetWindowLongPtrW(native_->window, GWLP_USERDATA, 0);
        DestroyWindow(native_->window);
    }
    if (native_->font != nullptr) DeleteObject(native_->font);
}

void TForm::CreateNativeWindow() {
    win32::RegisterFormClass();
    native_ = std::make_unique<NativeForm>();
    NativeForm& form = *native_;
    form.form = this;

    // The font at this screen's density; when a line of it is not as high
    // as in the design, every place and size scales with it. A face of
    // bitmaps has only some sizes (Wine's "MS Sans Serif" none above 16
    // pixels): where it lacks this one, the system's scalable face for
    // dialogs ("MS Shell Dlg": Microsoft Sans Serif on Windows, Tahoma under
    // Wine) is taken instead, so that the text scales as the window does.
    // A memory DC has the screen's density and measures as the screen
    // does, without a trip to the window system that the screen's DC takes.
    HDC screen = CreateCompatibleDC(nullptr);
    const int density = GetDeviceCaps(screen, LOGPIXELSY);
    const int designDensity = design_.pixelsPerInch > 0 ? design_.pixelsPerInch : 96;
    const int fontHeight = MulDiv(design_.font.height, density, designDensity);
    TEXTMETRICW metrics{};
    const auto create = [&](const std::wstring& face) {
        if (form.font != nullptr) DeleteObject(form.font);
        form.font = CreateFontW(-fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_DONTCARE, face.c_str());
        const HGDIOBJ old = SelectObject(screen, form.font);
        metrics = TEXTMETRICW{};
        GetTextMetricsW(screen, &metrics);
        SelectObject(screen, old);
    };
    create(Widen(design_.font.name));
    if (metrics.tmHeight - metrics.tmInternalLeading != fontHeight) create(L"MS Shell Dlg");
    DeleteDC(screen);
    form.lineHeight = metrics.tmHeight > 0 ? metrics.tmHeight : design_.textHeight;
    if (design_.textHeight > 0 && form.lineHeight != design_.textHeight) {
        form.scaleBy = form.lineHeight;
        form.scaleOf = design_.textHeight;
    }

    // The outer size is the design's exactly; scaled, its client area scales:
    // the client area the design has with the frame of the design's density,
    // in this screen's frame.
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    int width = design_.width, height = design_.height;
    if (form.scaleBy != form.scaleOf) {
        RECT frame{0, 0, 0, 0}, designFrame{0, 0, 0, 0};
        AdjustWindowRectEx(&frame, style, FALSE, 0);
        // Windows before 10 gives no frame for another density than the screen's.
        using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
        const auto adjustForDpi = reinterpret_cast<AdjustForDpi>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
        if (adjustForDpi == nullptr ||
            !adjustForDpi(&designFrame, style, FALSE, 0, static_cast<UINT>(designDensity))) {
            designFrame = frame;
        }
        const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
        width = win32::Scaled(form, width - (designFrame.right - designFrame.left)) + frameWidth;
        height = win32::Scaled(form, height - (designFrame.bottom - designFrame.top)) + frameHeight;
    }
    win32::Forms().push_back(&form);
    CreateWindowExW(0, win32::kFormClass, Widen(design_.caption).c_str(), style, design_.left,
                    design_.top, width, height, win32::ApplicationWindow(), nullptr,
                    GetModuleHandleW(nullptr), &form);
    if (form.window == nullptr) throw Exception("Cannot create the window " + String(design_.name));
    SendMessageW(form.window, WM_SETFONT, reinterpret_cast<WPARAM>(form.font), FALSE);
}

NativeControl* TForm::CreateNativeControl(const ControlDesign& d) {
    NativeForm& form = *native_;
    const int id = win32::kFirstControlId + static_cast<int>(form.controls.size());
    const wchar_t* windowClass = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    switch (d.kind) {
        case ControlKind::Label:
            style |= SS_LEFT;
            break;
        case ControlKind::Edit:
            windowClass = L"EDIT";
            style |= ES_LEFT | ES_AUTOHSCROLL;
            exStyle = WS_EX_CLIENTEDGE;
            break;
        case ControlKind::Button:
            windowClass = L"BUTTON";
            style |= BS_PUSHBUTTON;
            break;
    }
    if (d.tabOrder >= 0) style |= WS_TABSTOP;
    // A label is made showing its caption at its text's size, as showing
    // the caption would leave it, so that the caption shown next is no
    // change.
    SIZE size{win32::Scaled(form, d.width), win32::Scaled(form, d.height)};
    if (d.kind == ControlKind::Label) size = win32::LabelTextSize(d.text, form.font);
    std::wstring text = Widen(d.text);
    HWND window = CreateWindowExW(
        exStyle, windowClass, text.c_str(), style, win32::Scaled(form, d.left) - form.scroll.x,
        win32::Scaled(form, d.top) - form.scroll.y, size.cx, size.cy, form.window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) throw Exception("Cannot create the control " + String(d.name));
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(form.font), FALSE);
    if (d.kind == ControlKind::Label) win32::PaintAsLabel(window);
    if (d.kind == ControlKind::Edit) SendMessageW(window, EM_SETLIMITTEXT, 0, 0);  // no limit of its own
    form.controls.push_back(std::make_unique<NativeControl>(
        NativeControl{window, d.kind, d.kind == ControlKind::Label ? std::move(text) : std::wstring()}));
    return form.controls.back().get();
}

void TForm::NameNativeControl(TControl& label, TControl& target, const char*) {
    // Windows names a control by the label just before it in the z-order;
    // the tab order puts it there.
    native_->labels.emplace_back(label.native_->window, target.native_->window);
}

void TForm::SetNativeTabOrder(const std::vector<TControl*>& order) {
    NativeForm& form = *native_;
    // The dialog manager tabs in z-order: the controls of the tab order come
    // first, in it, each after the label that names it; the rest follow as
    // they are.
    std::vector<HWND> wanted;
    for (TControl* control : order) {
        HWND window = control->native_->window;
        for (const auto& [label, target] : form.labels) {
            if (target == window) wanted.push_back(label);
        }
        wanted.push_back(window);
    }
    // The controls stand in the z-order they were made in, each new one
    // below the others, and nothing has moved one yet: that order is taken
    // as it is, without asking the window system for it window by window.
    std::vector<HWND> now;
    for (const auto& control : form.controls) now.push_back(control->window);
    for (HWND child : now) {
        if (std::find(wanted.begin(), wanted.end(), child) == wanted.end()) wanted.push_back(child);
    }
    // Each move asks the window system: the windows already in order among
    // themselves (the longest such run) stay, and each other one is put
    // just after the one before it.
    std::vector<std::size_t> position;
    for (HWND window : wanted) {
        position.push_back(static_cast<std::size_t>(std::find(now.begin(), now.end(), window) - now.begin()));
    }
    const std::vector<bool> stays = win32::LongestRising(position);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (stays[i]) continue;
        SetWindowPos(wanted[i], i == 0 ? HWND_TOP : wanted[i - 1], 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    }
    form.firstFocus = order.empty() ? nullptr : order.front()->native_->window;
}

void TForm::ConnectNativeClick(TButton& button) {
    native_->buttons.emplace_back(button.native_->window, &button);
}

void TForm::FinishNativeWindow() {
    native_->built = true;
    win32::UpdateScrollRange(*native_);
}

void TForm::Show() {
    if (native_) ShowWindow(native_->window, SW_SHOW);
}

void TForm::Close() {
    if (native_) SendMessageW(native_->window, WM_CLOSE, 0, 0);
}

bool TForm::Visible() const { return native_ && IsWindowVisible(native_->window); }

}  // namespace platform
