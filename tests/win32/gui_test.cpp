// The program's window on the Windows API, built in the test process: what
// its accessibility costs before a client reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "Unit1/Unit1.h"
#include "app/Shell.h"
#include "platform/Application.h"
#include "platform/win32/Win32.h"

namespace {

// The object id a UI Automation client asks a window for.
constexpr LPARAM kUiaRootObjectId = -25;

// What a client of the accessibility interfaces needs: UI Automation, the
// annotation's property services, and the automation types they bring.
const wchar_t* const kClientDlls[] = {L"uiautomationcore.dll", L"oleacc.dll", L"oleaut32.dll"};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The DLLs of kClientDlls that are loaded in this process.
std::vector<std::string> LoadedClientDlls() {
    std::vector<std::string> loaded;
    for (const wchar_t* dll : kClientDlls) {
        if (GetModuleHandleW(dll) != nullptr) loaded.push_back(Narrow(dll));
    }
    return loaded;
}

void DispatchWaitingMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The window of the summary label (Label1), found by its text.
HWND SummaryLabel() {
    struct Search {
        std::wstring text;
        HWND found = nullptr;
    } search{platform::win32::Widen(Form1->Label1->Caption())};
    EnumChildWindows(
        platform::win32::FormWindow(*Form1),
        [](HWND child, LPARAM context) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(context);
            wchar_t text[256] = L"";
            GetWindowTextW(child, text, 256);
            if (search.text != text) return TRUE;
            search.found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The window shown and first active, its summary announced then and after
// a change, and closed, loads nothing of COM's automation or of UI
// Automation; a client's first question loads them.
TEST(Accessibility, NothingForClientsIsLoadedUntilAClientAsks) {
    ASSERT_EQ(LoadedClientDlls(), std::vector<std::string>{}) << "loaded before the window";
    testsupport::ScratchDir directory;
    testsupport::WriteFile("tovlek.txt", "100\r\n250\r\n");

    platform::Application->CreateForm(Form1);
    Form1->Show();
    DispatchWaitingMessages();  // the first activation and its announcement
    ASSERT_NE(SummaryLabel(), nullptr);
    EXPECT_EQ(LoadedClientDlls(), std::vector<std::string>{}) << "loaded by the window shown";
    Form1->Label1->SetCaption("Ny summa");
    DispatchWaitingMessages();
    EXPECT_EQ(LoadedClientDlls(), std::vector<std::string>{}) << "loaded by an announcement";
    platform::Application->DestroyForms();
    EXPECT_EQ(LoadedClientDlls(), std::vector<std::string>{}) << "loaded by the window closed";

    platform::Application->CreateForm(Form1);
    Form1->Show();
    DispatchWaitingMessages();
    const HWND label = SummaryLabel();
    ASSERT_NE(label, nullptr);
    // An accessibility client's first question: the label is annotated for
    // the system's proxy then.
    SendMessageW(label, WM_GETOBJECT, 0, OBJID_CLIENT);
    const std::vector<std::string> loaded = LoadedClientDlls();
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), "oleacc.dll"), loaded.end()) << "not annotated";
    // UI Automation's: the label's own provider.
    EXPECT_NE(SendMessageW(label, WM_GETOBJECT, 0, kUiaRootObjectId), 0) << "no provider for the client";
    std::vector<std::string> all;
    for (const wchar_t* dll : kClientDlls) all.push_back(Narrow(dll));
    EXPECT_EQ(LoadedClientDlls(), all) << "not loaded when a client asks";
    platform::Application->DestroyForms();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    platform::TApplication application;
    app::StartShell(application);
    return RUN_ALL_TESTS();
}
