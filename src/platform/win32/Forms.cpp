// Windows and controls on the Windows API: a top-level window of our own
// class holding STATIC, EDIT and BUTTON controls.
#include "platform/Forms.h"

#include <algorithm>
#include <vector>

#include "platform/Application.h"
#include "platform/win32/Win32.h"

#include <commctrl.h>

namespace platform {

struct NativeControl {
    HWND window = nullptr;
    ControlKind kind;
};

struct NativeForm {
    TForm* form = nullptr;
    HWND window = nullptr;
    HFONT font = nullptr;
    int lineHeight = 13;        // of the font as created on this screen
    int scaleBy = 1, scaleOf = 1;  // positions and sizes: times scaleBy / scaleOf
    std::vector<std::unique_ptr<NativeControl>> controls;
    std::vector<std::pair<HWND, TButton*>> buttons;
    std::vector<std::pair<HWND, HWND>> labels;  // a label and the control it names
    HWND firstFocus = nullptr;
    HWND savedFocus = nullptr;
    bool focusedOnce = false;
    bool built = false;  // every control made: the scroll range follows them

    // Scrolling: the controls' extent at scroll position 0, the position,
    // and which bars show with which page.
    SIZE extent{0, 0};
    POINT scroll{0, 0};
    SIZE page{0, 0};
    bool horizontal = false, vertical = false;
    bool updatingScroll = false;

    TButton* ButtonOf(HWND window) const {
        for (const auto& [handle, button] : buttons) {
            if (handle == window) return button;
        }
        return nullptr;
    }

    bool IsEdit(HWND window) const {
        for (const auto& control : controls) {
            if (control->window == window) return control->kind == ControlKind::Edit;
        }
        return false;
    }
};

namespace win32 {
namespace {

constexpr wchar_t kFormClass[] = L"TForm";
// Control IDs start here, in design order. IDs 1 and 2 are IDOK and
// IDCANCEL, which the dialog manager sends for Enter and Escape.
constexpr int kFirstControlId = 100;
constexpr UINT_PTR kLabelSubclass = 1;
// Posted at the first activation: the labels that changed before it are
// announced once the activation itself has been.
constexpr UINT kAnnounceWaiting = WM_APP + 1;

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

// The label's lines, each break one CR LF: DrawText breaks the line once
// for CR LF on every Windows.
std::wstring DisplayText(HWND label) {
    std::wstring text;
    bool first = true;
    for (const String& line : DisplayLines(Narrow(WindowText(label)))) {
        if (!first) text += L"\r\n";
        first = false;
        text += Widen(line);
    }
    return text;
}

constexpr UINT kLabelFormat = DT_LEFT | DT_EXPANDTABS;

// The size a label's text takes: its widest line by its number of lines.
SIZE LabelTextSize(HWND label) {
    std::wstring lines = DisplayText(label);
    if (lines.empty()) lines = L" ";  // an empty label keeps one line's height
    HDC dc = GetDC(label);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, 0, 0};
    DrawTextW(dc, lines.c_str(), static_cast<int>(lines.size()), &rect, kLabelFormat | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// A label is opaque: the form's background, then the text.
void PaintLabel(HWND label, HDC dc) {
    RECT rect;
    GetClientRect(label, &rect);
    FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
    const std::wstring lines = DisplayText(label);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(label) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    DrawTextW(dc, lines.c_str(), static_cast<int>(lines.size()), &rect, kLabelFormat);
    SelectObject(dc, old);
}

LRESULT CALLBACK LabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(label, &paint);
            PaintLabel(label, dc);
            EndPaint(label, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:
            PaintLabel(label, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_NCDESTROY:
            RemoveWindowSubclass(label, LabelProc, kLabelSubclass);
            break;
    }
    return DefSubclassProc(label, message, wParam, lParam);
}

// ---- Scrolling --------------------------------------------------------------

// Shows a scroll bar on each side the client area is too small for, and
// keeps the scroll position within the new range.
void ScrollTo(NativeForm& form, POINT position);

void UpdateScrollBars(NativeForm& form) {
    if (form.updatingScroll || form.window == nullptr || IsIconic(form.window)) return;
    form.updatingScroll = true;
    RECT client;
    GetClientRect(form.window, &client);
    const LONG_PTR style = GetWindowLongPtrW(form.window, GWL_STYLE);
    // The client area without either bar.
    const int fullWidth = client.right + ((style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0);
    const int fullHeight = client.bottom + ((style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0);
    bool horizontal = form.extent.cx > fullWidth;
    bool vertical = form.extent.cy > fullHeight;
    for (int pass = 0; pass < 2; ++pass) {
        const int width = fullWidth - (vertical ? GetSystemMetrics(SM_CXVSCROLL) : 0);
        const int height = fullHeight - (horizontal ? GetSystemMetrics(SM_CYHSCROLL) : 0);
        horizontal = form.extent.cx > width;
        vertical = form.extent.cy > height;
    }
    form.horizontal = horizontal;
    form.vertical = vertical;
    form.page = {std::max(0, fullWidth - (vertical ? GetSystemMetrics(SM_CXVSCROLL) : 0)),
                 std::max(0, fullHeight - (horizontal ? GetSystemMetrics(SM_CYHSCROLL) : 0))};
    const auto set = [&](int bar, bool shown, LONG extent, LONG page, LONG position) {
        SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
        if (shown) {
            info.nMax = extent - 1;
            info.nPage = static_cast<UINT>(page);
            info.nPos = position;
        }
        ShowScrollBar(form.window, bar, shown);
        SetScrollInfo(form.window, bar, &info, TRUE);
    };
    set(SB_HORZ, horizontal, form.extent.cx, form.page.cx, form.scroll.x);
    set(SB_VERT, vertical, form.extent.cy, form.page.cy, form.scroll.y);
    form.updatingScroll = false;
    ScrollTo(form, form.scroll);
}

void ScrollTo(NativeForm& form, POINT position) {
    const LONG maxX = form.horizontal ? std::max(0L, form.extent.cx - form.page.cx) : 0;
    const LONG maxY = form.vertical ? std::max(0L, form.extent.cy - form.page.cy) : 0;
    position.x = std::clamp(position.x, 0L, maxX);
    position.y = std::clamp(position.y, 0L, maxY);
    const int dx = form.scroll.x - position.x;
    const int dy = form.scroll.y - position.y;
    if (dx == 0 && dy == 0) return;
    form.scroll = position;
    if (form.horizontal) SetScrollPos(form.window, SB_HORZ, position.x, TRUE);
    if (form.vertical) SetScrollPos(form.window, SB_VERT, position.y, TRUE);
    ScrollWindowEx(form.window, dx, dy, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}

// The area the controls cover, measured at scroll position 0.
void UpdateScrollRange(NativeForm& form) {
    SIZE extent{0, 0};
    for (const auto& control : form.controls) {
        RECT rect;
        GetWindowRect(control->window, &rect);
        MapWindowPoints(nullptr, form.window, reinterpret_cast<POINT*>(&rect), 2);
        extent.cx = std::max(extent.cx, rect.right + form.scroll.x);
        extent.cy = std::max(extent.cy, rect.bottom + form.scroll.y);
    }
    form.extent = extent;
    UpdateScrollBars(form);
}

void Scroll(NativeForm& form, int bar, WPARAM request) {
    const bool horizontal = bar == SB_HORZ;
    LONG position = horizontal ? form.scroll.x : form.scroll.y;
    const LONG page = horizontal ? form.page.cx : form.page.cy;
    const LONG line = form.lineHeight;
    switch (LOWORD(request)) {
        case SB_LINEUP: position -= line; break;
        case SB_LINEDOWN: position += line; break;
        case SB_PAGEUP: position -= page; break;
        case SB_PAGEDOWN: position += page; break;
        case SB_TOP: position = 0; break;
        case SB_BOTTOM: position = horizontal ? form.extent.cx : form.extent.cy; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO info{sizeof info, SIF_TRACKPOS, 0, 0, 0, 0, 0};
            GetScrollInfo(form.window, bar, &info);
            position = info.nTrackPos;
            break;
        }
        default: return;
    }
    ScrollTo(form, horizontal ? POINT{position, form.scroll.y} : POINT{form.scroll.x, position});
}

// Scrolls so that a control shows whole in the client area, or, when it is
// larger than the visible part, its top-left corner; a keyboard user then
// sees where the focus is.
void ScrollIntoView(NativeForm& form, HWND control) {
    if (control == nullptr || !IsChild(form.window, control) || (!form.horizontal && !form.vertical)) {
        return;
    }
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, form.window, reinterpret_cast<POINT*>(&rect), 2);
    const auto shift = [](LONG low, LONG high, LONG page) -> LONG {
        if (low < 0) return low;
        if (high > page) return std::min(high - page, low);
        return 0;
    };
    ScrollTo(form, {form.scroll.x + shift(rect.left, rect.right, form.page.cx),
                    form.scroll.y + shift(rect.top, rect.bottom, form.page.cy)});
}

// ---- Focus ------------------------------------------------------------------

void SelectAllIfEdit(const NativeForm& form, HWND window) {
    if (window != nullptr && form.IsEdit(window)) SendMessageW(window, EM_SETSEL, 0, -1);
}

// The focus goes back to the control that had it when the form was last
// active; the first time, to the first control of the tab order, an edit
// box's text selected as when Tab brings it there.
void RestoreFocus(NativeForm& form) {
    HWND target = form.savedFocus;
    if (target == nullptr || !IsWindow(target) || !IsWindowVisible(target) || !IsWindowEnabled(target)) {
        target = form.firstFocus;
    }
    if (target == nullptr) return;
    SetFocus(target);
    if (!form.focusedOnce) {
        form.focusedOnce = true;
        SelectAllIfEdit(form, target);
    }
}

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
            if (form.vertical) {
                const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
                ScrollTo(form, {form.scroll.x, form.scroll.y - notches * 3 * form.lineHeight});
                return 0;
            }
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

bool ProcessFormMessage(HWND window, MSG& message) {
    NativeForm* form = nullptr;
    for (NativeForm* native : Forms()) {
        if (native->window == window) form = native;
    }
    if (form == nullptr) return false;
    // The keyboard may move the focus out of view: it is scrolled to.
    struct FollowFocus {
        NativeForm& form;
        HWND before = GetFocus();
        ~FollowFocus() {
            if (HWND after = GetFocus(); after != before) ScrollIntoView(form, after);
        }
    } follow{*form};
    if (message.message == WM_KEYDOWN) {
        HWND focus = GetFocus();
        switch (message.wParam) {
            case VK_RETURN:
                // Enter presses the focused button, once per press; in an
                // edit box it does nothing. There is no default button.
                if (TButton* button = form->ButtonOf(focus); button != nullptr && !(message.lParam & (1 << 30))) {
                    SendMessageW(window, WM_COMMAND,
                                 MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                                 reinterpret_cast<LPARAM>(focus));
                }
                return true;
            case VK_ESCAPE:
                return true;  // no cancel button
            case VK_TAB:
                if (IsDialogMessageW(window, &message)) {
                    SelectAllIfEdit(*form, GetFocus());
                    return true;
                }
                return false;
        }
    }
    return IsDialogMessageW(window, &message) != FALSE;
}

}  // namespace win32

using win32::Widen;

void TLabel::ShowNativeCaption() {
    HWND label = native_->window;
    SetWindowTextW(label, Widen(caption_).c_str());
    const SIZE size = win32::LabelTextSize(label);
    SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    InvalidateRect(label, nullptr, TRUE);
    // While the form is built its scroll range waits for the last control.
    if (NativeForm* form = win32::NativeOf(GetParent(label)); form != nullptr && form->built) {
        win32::UpdateScrollRange(*form);
    }
}

// A label whose text is set once the window is built is a live region.
void TForm::WillAnnounceNative(TLabel& label) { win32::MakeLiveRegion(label.native_->window); }

void TForm::AnnounceNative(const std::vector<TLabel*>& labels) {
    for (TLabel* label : labels) {
        if (IsWindow(label->native_->window)) win32::LiveRegionChanged(label->native_->window);
    }
}

String TEdit::Text() const {
    return native_ == nullptr ? String() : win32::Narrow(win32::WindowText(native_->window));
}

String TButton::Caption() const {
    return native_ == nullptr ? String() : win32::Narrow(win32::WindowText(native_->window));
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
    // as in the design, every place and size scales with it.
    HDC screen = GetDC(nullptr);
    const int density = GetDeviceCaps(screen, LOGPIXELSY);
    const int designDensity = design_.pixelsPerInch > 0 ? design_.pixelsPerInch : 96;
    form.font = CreateFontW(-MulDiv(design_.font.height, density, designDensity), 0, 0, 0, FW_NORMAL,
                            FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            Widen(design_.font.name).c_str());
    const HGDIOBJ old = SelectObject(screen, form.font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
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
    const std::wstring text = d.kind == ControlKind::Label ? std::wstring() : Widen(d.text);
    HWND window = CreateWindowExW(
        exStyle, windowClass, text.c_str(), style, win32::Scaled(form, d.left) - form.scroll.x,
        win32::Scaled(form, d.top) - form.scroll.y, win32::Scaled(form, d.width),
        win32::Scaled(form, d.height), form.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) throw Exception("Cannot create the control " + String(d.name));
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(form.font), FALSE);
    if (d.kind == ControlKind::Label) SetWindowSubclass(window, win32::LabelProc, win32::kLabelSubclass, 0);
    if (d.kind == ControlKind::Edit) SendMessageW(window, EM_SETLIMITTEXT, 0, 0);  // no limit of its own
    form.controls.push_back(std::make_unique<NativeControl>(NativeControl{window, d.kind}));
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
    // first, in it, each after the label that names it.
    HWND previous = HWND_TOP;
    const auto place = [&](HWND window) {
        SetWindowPos(window, previous, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        previous = window;
    };
    for (TControl* control : order) {
        HWND window = control->native_->window;
        for (const auto& [label, target] : form.labels) {
            if (target == window) place(label);
        }
        place(window);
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
