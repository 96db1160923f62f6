// Labels as live regions for screen readers on Windows.
//
// A live region is a control whose text changes are spoken as they happen;
// "polite" means the screen reader waits for what it is saying before it
// speaks the new text. A label is made one in both ways a screen reader may
// ask: the LiveSetting property annotated on its window for the system's
// proxies (IAccPropServices), and a UI Automation provider of its own that
// reports the same property, for clients that ask the window itself. Each
// text change is then signalled with EVENT_OBJECT_LIVEREGIONCHANGED.
//
// None of it is needed until a client reads the program: COM, the
// annotation and UI Automation are loaded (LoadLibrary, not the import
// table) when a label is first asked for its object (WM_GETOBJECT, which
// every client sends a window before it reads it, and so before it reads
// an announced text). Until then a live region is only a subclass and a
// window property, and an announcement only a system event.
#include "platform/win32/Win32.h"

#include <commctrl.h>
#include <initguid.h>
#include <oleacc.h>
#include <uiautomationcore.h>

namespace platform::win32 {
namespace {

// UI Automation's LiveSetting property, its annotation id, and its values.
constexpr PROPERTYID kLiveSettingProperty = 30135;
constexpr LONG kPolite = 1;
DEFINE_GUID(kLiveSettingAnnotation, 0xc12bcd8e, 0x2a8e, 0x4950, 0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d,
            0x58, 0xeb);
// The object id of a window's UI Automation provider in WM_GETOBJECT.
constexpr LONG kUiaRootObjectId = -25;
constexpr UINT_PTR kLiveRegionSubclass = 2;
constexpr HRESULT kElementNotAvailable = static_cast<HRESULT>(0x80040201);

// A DLL's function by name, or null.
template <class Function>
Function Find(HMODULE module, const char* name) {
    return module == nullptr ? nullptr
                             : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// uiautomationcore.dll, loaded when a client first asks: the program needs
// it only while a screen reader or other client reads it.
struct Uia {
    LRESULT(WINAPI* returnProvider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*) = nullptr;
    HRESULT(WINAPI* hostProvider)(HWND, IRawElementProviderSimple**) = nullptr;
};

const Uia& UiaCore() {
    static const Uia uia = [] {
        const HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
        Uia found;
        found.returnProvider = Find<decltype(found.returnProvider)>(core, "UiaReturnRawElementProvider");
        found.hostProvider = Find<decltype(found.hostProvider)>(core, "UiaHostProviderFromHwnd");
        return found;
    }();
    return uia;
}

// The label's own provider: LiveSetting only; every other property comes
// from the window's standard provider, its host.
class LiveRegionProvider final : public IRawElementProviderSimple {
public:
    explicit LiveRegionProvider(HWND label) : label_(label) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IRawElementProviderSimple) {
            *out = static_cast<IRawElementProviderSimple*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }

    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
        if (options == nullptr) return E_POINTER;
        *options = ProviderOptions_ServerSideProvider;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** pattern) override {
        if (pattern == nullptr) return E_POINTER;
        *pattern = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* value) override {
        if (value == nullptr) return E_POINTER;
        value->vt = VT_EMPTY;  // as VariantInit, without oleaut32.dll
        if (property == kLiveSettingProperty) {
            value->vt = VT_I4;
            value->lVal = kPolite;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** host) override {
        if (host == nullptr) return E_POINTER;
        *host = nullptr;
        if (!IsWindow(label_) || UiaCore().hostProvider == nullptr) return kElementNotAvailable;
        return UiaCore().hostProvider(label_, host);
    }

    // The first time a client asks: the label's annotation is made (COM is
    // loaded for it then).
    void Annotate();
    bool annotated() const { return annotated_; }
    // A client was given the provider: UI Automation holds it.
    void Returned() { returned_ = true; }
    bool returned() const { return returned_; }

private:
    ~LiveRegionProvider() = default;

    HWND label_;
    LONG refs_ = 1;
    bool annotated_ = false;
    bool returned_ = false;
};

// ole32.dll's Accessibility property services, loaded on first need.
IAccPropServices* PropertyServices() {
    static IAccPropServices* const services = [] {
        const HMODULE ole = LoadLibraryW(L"ole32.dll");
        const auto initialize = Find<HRESULT(WINAPI*)(void*, DWORD)>(ole, "CoInitializeEx");
        const auto create =
            Find<HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**)>(ole, "CoCreateInstance");
        if (initialize == nullptr || create == nullptr) return static_cast<IAccPropServices*>(nullptr);
        // The GUI thread is a single-threaded apartment; if COM is already
        // set up on it in another way, that serves as well.
        initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        IAccPropServices* found = nullptr;
        if (FAILED(create(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                          reinterpret_cast<void**>(&found)))) {
            found = nullptr;
        }
        return found;
    }();
    return services;
}

void LiveRegionProvider::Annotate() {
    if (annotated_) return;
    annotated_ = true;
    if (IAccPropServices* services = PropertyServices()) {
        VARIANT polite{};
        polite.vt = VT_I4;
        polite.lVal = kPolite;
        services->SetHwndProp(label_, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kLiveSettingAnnotation,
                              polite);
    }
}

LRESULT CALLBACK LiveRegionProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR data) {
    auto* provider = reinterpret_cast<LiveRegionProvider*>(data);
    switch (message) {
        case WM_GETOBJECT:
            // Whatever the client asks for, the system's proxy then finds
            // the annotation.
            provider->Annotate();
            if (static_cast<LONG>(lParam) == kUiaRootObjectId && UiaCore().returnProvider != nullptr) {
                provider->Returned();
                return UiaCore().returnProvider(label, wParam, lParam, provider);
            }
            break;
        case WM_NCDESTROY: {
            // Clients let go of the provider before the window goes. What
            // was never loaded is not loaded for this.
            if (provider->returned()) UiaCore().returnProvider(label, 0, 0, nullptr);
            if (IAccPropServices* services = provider->annotated() ? PropertyServices() : nullptr) {
                MSAAPROPID property = kLiveSettingAnnotation;
                services->ClearHwndProps(label, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &property, 1);
            }
            RemoveWindowSubclass(label, LiveRegionProc, kLiveRegionSubclass);
            provider->Release();
            break;
        }
    }
    return DefSubclassProc(label, message, wParam, lParam);
}

}  // namespace

bool MakeLiveRegion(HWND label) {
    auto* provider = new LiveRegionProvider(label);
    if (SetWindowSubclass(label, LiveRegionProc, kLiveRegionSubclass, reinterpret_cast<DWORD_PTR>(provider))) {
        return true;
    }
    provider->Release();
    return false;
}

void LiveRegionChanged(HWND label) {
    // A client that hears it asks the label for its object first
    // (WM_GETOBJECT), which annotates it: nothing is loaded for the event.
    NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, label, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace platform::win32
