// The program's window on the Windows API, built in the test process: what
// its accessibility costs before a client reads it, the texts its windows
// are given, and which error box a text goes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "Unit1/Unit1.h"
#include "app/Shell.h"
#include "platform/Application.h"
#include "platform/win32/Win32.h"
#include "support/Rows.h"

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

std::wstring TextOf(HWND window) {
    wchar_t text[512] = L"";
    GetWindowTextW(window, text, 512);
    return text;
}

// The Edit children of the main form.
std::vector<HWND> EditBoxes() {
    std::vector<HWND> edits;
    EnumChildWindows(
        platform::win32::FormWindow(*Form1),
        [](HWND child, LPARAM context) -> BOOL {
            wchar_t name[16] = L"";
            GetClassNameW(child, name, 16);
            if (lstrcmpiW(name, L"Edit") == 0) reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&edits));
    return edits;
}

// U+10000, the first character beyond the Basic Multilingual Plane, and
// U+1F4B0: in UTF-16 each is a surrogate pair.
const std::string kAbove = "\xF0\x90\x80\x80 \xF0\x9F\x92\xB0";
const std::wstring kAboveWide = {wchar_t(0xD800), wchar_t(0xDC00), L' ', wchar_t(0xD83D), wchar_t(0xDCB0)};

// Characters from U+10000 on reach the windows as their surrogate pairs and
// come back from them whole: a label's text, an edit box's, the caption of
// the application's window that error boxes take.
TEST(Texts, CharactersBeyondThePlaneAreTheirSurrogatePairs) {
    testsupport::ScratchDir directory;
    testsupport::WriteFile("tovlek.txt", "100\r\n250\r\n");
    platform::Application->CreateForm(Form1);
    Form1->Show();
    DispatchWaitingMessages();

    Form1->Label1->SetCaption(kAbove);
    const HWND label = SummaryLabel();
    ASSERT_NE(label, nullptr) << "no label with the text";
    EXPECT_TRUE(TextOf(label) == kAboveWide);

    const std::vector<HWND> edits = EditBoxes();
    ASSERT_EQ(edits.size(), 2u);
    for (HWND edit : edits) SetWindowTextW(edit, kAboveWide.c_str());
    EXPECT_EQ(Form1->Edit1->Text(), kAbove);
    EXPECT_EQ(Form1->Edit2->Text(), kAbove);

    const platform::String title = platform::Application->Title;
    platform::Application->Title = "Tovlek " + kAbove;
    platform::SetErrorBoxHandler([](const platform::String&, const platform::String&) {});
    platform::Application->ShowException(platform::Exception("fel"));
    platform::SetErrorBoxHandler(nullptr);
    EXPECT_TRUE(TextOf(platform::win32::ApplicationWindow()) == L"Tovlek " + kAboveWide);
    platform::Application->Title = title;
    platform::Application->DestroyForms();
}

// What the error box showed, as another thread of the program saw it.
struct SeenBox {
    bool found = false;
    std::wstring caption;
    bool ownBox = false;   // the program's long box (its text in an edit box), not the system's
    bool okOnScreen = false;
};

BOOL CALLBACK FindOwnedDialog(HWND window, LPARAM context) {
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    if (lstrcmpW(name, L"#32770") == 0 && IsWindowVisible(window) &&
        GetWindow(window, GW_OWNER) == platform::win32::ApplicationWindow()) {
        *reinterpret_cast<HWND*>(context) = window;
        return FALSE;
    }
    return TRUE;
}

// Shows the error box for text on this thread; another thread waits for it
// to show with its OK button, looks at it, and presses OK.
SeenBox ShowAndLook(const platform::String& caption, const platform::String& text) {
    SeenBox seen;
    const DWORD thread = GetCurrentThreadId();
    std::thread looker([&seen, thread] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        HWND box = nullptr, ok = nullptr;
        while (std::chrono::steady_clock::now() < deadline) {
            box = nullptr;
            EnumThreadWindows(thread, FindOwnedDialog, reinterpret_cast<LPARAM>(&box));
            ok = box != nullptr ? GetDlgItem(box, IDOK) : nullptr;
            if (ok == nullptr && box != nullptr) ok = FindWindowExW(box, nullptr, L"Button", L"OK");
            if (ok != nullptr && IsWindowVisible(ok)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (box == nullptr || ok == nullptr) {
            // The test fails; a box without OK is closed all the same.
            if (box != nullptr) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        seen.found = true;
        seen.caption = TextOf(box);
        seen.ownBox = FindWindowExW(box, nullptr, L"Edit", nullptr) != nullptr;
        RECT work{}, button{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        GetWindowRect(ok, &button);
        seen.okOnScreen = button.left >= work.left && button.top >= work.top &&
                          button.right <= work.right && button.bottom <= work.bottom;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    });
    platform::ShowErrorBox(caption, text);
    looker.join();
    return seen;
}

struct BoxRow {
    const char* name;
    platform::String text;
    bool ownBox;
};

void PrintTo(const BoxRow& row, std::ostream* out) { *out << row.name; }

platform::String Repeated(const platform::String& piece, int times) {
    platform::String text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// All but the last under the length from which no text goes to the
// system's box (4,000 characters). Those for the long box wrap taller than
// half of this screen (1280 by 1024), where the system's box would put its
// OK button off the screen or nearly.
const BoxRow kBoxRows[] = {
    {"a short text", "'12a' is not a valid integer value.", false},
    {"many short lines", Repeated("rad\r\n", 300), true},
    {"many short lines ended by lf", Repeated("rad\n", 300), true},
    // Wraps to about 360 pixels of 512 on this screen, in Wine's Tahoma.
    {"a paragraph that the system's box shows", "'" + Repeated("sju tolv elva ", 220) + "' is not a valid integer value.", false},
    // Wide words, five or six to a line: about 850 pixels.
    {"a pasted paragraph of short wide words", "'" + Repeated("WWWWWWWWW ", 385) + "' is not a valid integer value.", true},
    {"a long word", platform::String(5000, 'x'), true},
};

class ErrorBoxFor : public testing::TestWithParam<BoxRow> {};

// The text decides which box shows it by how it wraps, not by its length
// alone; whichever it is, OK is on the screen and the caption is the title,
// characters beyond the plane and all.
TEST_P(ErrorBoxFor, AnyTextTheSystemsBoxCannotShowWholeGoesToTheLongBox) {
    const BoxRow& row = GetParam();
    if (row.name != platform::String("a long word")) ASSERT_LT(row.text.size(), 4000u);
    const SeenBox seen = ShowAndLook("Tovlek " + kAbove, row.text);
    ASSERT_TRUE(seen.found) << "no error box with an OK button within 30 seconds";
    EXPECT_EQ(seen.ownBox, row.ownBox) << (seen.ownBox ? "the long box" : "the system's box");
    EXPECT_TRUE(seen.okOnScreen) << "OK is off the screen";
    EXPECT_TRUE(seen.caption == L"Tovlek " + kAboveWide);
}

INSTANTIATE_TEST_SUITE_P(Rows, ErrorBoxFor, testing::ValuesIn(kBoxRows), testsupport::RowName());

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    platform::TApplication application;
    app::StartShell(application);
    return RUN_ALL_TESTS();
}
