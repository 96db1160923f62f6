// Reads another program's windows through the Windows API, for the tests
// that drive the built program from outside.
//
//   inspect windows NAME.exe       the top-level windows of every running
//                                  NAME.exe and their controls, as JSON
//   inspect post HWND MSG WPARAM LPARAM [HWND MSG WPARAM LPARAM ...]
//                                  posts a message, as the taskbar does;
//                                  several, one right after the other
//   inspect settext HWND FILE      puts a UTF-8 file's text into a control, as
//                                  pasting it would
//   inspect kill NAME.exe          ends every running NAME.exe (a test's
//                                  leftovers)
//   inspect measure FONT HEIGHT TEXT
//                                  the size DrawTextW gives TEXT (\n, \r and
//                                  \t escapes allowed) in that font
//   inspect live HWND              a window's UI Automation LiveSetting, as
//                                  a screen reader reads it: 0 off, 1 polite,
//                                  2 assertive, null when not given
//   inspect icon HWND              which system icon an icon control shows,
//                                  read from the screen's pixels: for each
//                                  of hand, exclamation, asterisk, question
//                                  and application, the pixels that differ
//                                  from it drawn at the control's place
//   inspect handles NAME.exe       the running NAME.exe's GDI and USER
//                                  objects, as JSON, and how each was read
//                                  (GetGuiResources gives 0 under Wine: then
//                                  its GDI handle table and its windows)
//   inspect endsession NAME.exe    ends the session for the running
//                                  NAME.exe as Windows does: sends
//                                  WM_QUERYENDSESSION to each of its top-level
//                                  windows, then WM_ENDSESSION (TRUE) to each
//                                  that agreed; prints the answers
//   inspect watch FILE             writes each live region event of another
//                                  process to FILE as a JSON line, with the
//                                  window's text then, until FILE.stop
//                                  exists; the first line says the watch has
//                                  begun
//
// The inspector is aware of the screen's density, so that what it reads is
// in the screen's own pixels, not scaled to 96 pixels per inch.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <tlhelp32.h>
#include <ole2.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

std::string Json(const std::wstring& text) {
    std::string out = "\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += Utf8(std::wstring(1, c));
        }
    }
    return out + "\"";
}

std::string Hex(UINT_PTR value) {
    char text[32];
    std::snprintf(text, sizeof text, "\"0x%llx\"", static_cast<unsigned long long>(value));
    return text;
}

std::string Rect(const RECT& r) {
    char text[96];
    std::snprintf(text, sizeof text, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right - r.left,
                  r.bottom - r.top);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    return name;
}

// Another process's window text, through WM_GETTEXT.
std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &got);
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

std::wstring ProcessImage(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    wchar_t path[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    std::wstring image;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) image = path;
    CloseHandle(process);
    const auto slash = image.find_last_of(L"\\/");
    return slash == std::wstring::npos ? image : image.substr(slash + 1);
}

std::string Common(HWND window) {
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    RECT rect;
    GetWindowRect(window, &rect);
    std::string out = "\"hwnd\": " + Hex(reinterpret_cast<UINT_PTR>(window)) +
                      ", \"class\": " + Json(ClassOf(window)) + ", \"text\": " + Json(TextOf(window)) +
                      ", \"style\": " + std::to_string(static_cast<unsigned long>(style)) +
                      ", \"exstyle\": " + std::to_string(static_cast<unsigned long>(exStyle)) +
                      ", \"visible\": " + (IsWindowVisible(window) ? "true" : "false") +
                      ", \"enabled\": " + (IsWindowEnabled(window) ? "true" : "false") +
                      ", \"screen\": " + Rect(rect);
    return out;
}

std::string Child(HWND child) {
    HWND parent = GetParent(child);
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    std::string out = "{" + Common(child) + ", \"id\": " + std::to_string(GetDlgCtrlID(child)) +
                      ", \"rect\": " + Rect(rect);
    const std::wstring windowClass = ClassOf(child);
    if (_wcsicmp(windowClass.c_str(), L"Edit") == 0) {
        DWORD start = 0, end = 0;
        DWORD_PTR result = 0;
        SendMessageTimeoutW(child, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
        start = LOWORD(result);
        end = HIWORD(result);
        DWORD_PTR limit = 0;
        SendMessageTimeoutW(child, EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, 2000, &limit);
        out += ", \"selection\": [" + std::to_string(start) + ", " + std::to_string(end) + "]" +
               ", \"limit\": " + std::to_string(static_cast<unsigned long long>(limit));
        // Where each of a short text's characters begins: the widths of the
        // edit box's font.
        out += ", \"chars\": [";
        DWORD_PTR length = 0;
        SendMessageTimeoutW(child, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
        for (DWORD_PTR i = 0; length <= 64 && i < length; ++i) {
            DWORD_PTR position = 0;
            SendMessageTimeoutW(child, EM_POSFROMCHAR, i, 0, SMTO_ABORTIFHUNG, 2000, &position);
            out += (i == 0 ? "" : ", ") + std::to_string(static_cast<short>(LOWORD(position)));
        }
        out += "]";
    }
    if (_wcsicmp(windowClass.c_str(), L"Button") == 0) {
        DWORD_PTR code = 0;
        SendMessageTimeoutW(child, WM_GETDLGCODE, 0, 0, SMTO_ABORTIFHUNG, 2000, &code);
        out += ", \"dlgcode\": " + std::to_string(static_cast<unsigned long long>(code));
    }
    return out + "}";
}

BOOL CALLBACK CollectChild(HWND child, LPARAM context) {
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
    return TRUE;
}

struct Search {
    std::wstring image;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (_wcsicmp(ProcessImage(pid).c_str(), search.image.c_str()) == 0) search.windows.push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindows(const wchar_t* image) {
    Search search{image, {}};
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
    std::vector<HWND> windows;
    for (HWND window : search.windows) {
        if (ClassOf(window) != L"IME") windows.push_back(window);
    }
    return windows;
}

int Windows(const wchar_t* image) {
    Search search{image, {}};
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
    std::string out = "[";
    bool first = true;
    for (HWND window : search.windows) {
        const std::wstring windowClass = ClassOf(window);
        if (windowClass == L"IME") continue;
        DWORD pid = 0;
        const DWORD thread = GetWindowThreadProcessId(window, &pid);
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        GetGUIThreadInfo(thread, &gui);
        RECT client;
        GetClientRect(window, &client);
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        GetWindowPlacement(window, &placement);
        if (!first) out += ",\n ";
        first = false;
        out += "{" + Common(window) + ", \"pid\": " + std::to_string(pid) +
               ", \"owner\": " + Hex(reinterpret_cast<UINT_PTR>(GetWindow(window, GW_OWNER))) +
               ", \"iconic\": " + (IsIconic(window) ? "true" : "false") +
               ", \"zoomed\": " + (IsZoomed(window) ? "true" : "false") +
               ", \"showcmd\": " + std::to_string(placement.showCmd) +
               ", \"normal\": " + Rect(placement.rcNormalPosition) +
               ", \"client\": " + Rect(client) +
               ", \"active\": " + Hex(reinterpret_cast<UINT_PTR>(gui.hwndActive)) +
               ", \"focus\": " + Hex(reinterpret_cast<UINT_PTR>(gui.hwndFocus)) +
               ", \"capture\": " + Hex(reinterpret_cast<UINT_PTR>(gui.hwndCapture)) +
               ", \"foreground\": " + Hex(reinterpret_cast<UINT_PTR>(GetForegroundWindow())) +
               ", \"children\": [";
        std::vector<HWND> children;
        EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
        for (std::size_t i = 0; i < children.size(); ++i) {
            out += (i == 0 ? "\n  " : ",\n  ") + Child(children[i]);
        }
        out += "]}";
    }
    out += "]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

std::wstring Unescape(const wchar_t* text) {
    std::wstring out;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p == L'\\' && p[1]) {
            ++p;
            out += *p == L'n' ? L'\n' : *p == L'r' ? L'\r' : *p == L't' ? L'\t' : *p;
        } else {
            out += *p;
        }
    }
    return out;
}

int Measure(const wchar_t* face, int height, const wchar_t* text) {
    HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    const std::wstring lines = Unescape(text);
    RECT rect{0, 0, 0, 0};
    DrawTextW(dc, lines.c_str(), static_cast<int>(lines.size()), &rect,
              DT_LEFT | DT_EXPANDTABS | DT_CALCRECT);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    wchar_t actual[LF_FACESIZE] = L"";
    GetTextFaceW(dc, LF_FACESIZE, actual);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    std::printf("{\"size\": [%ld, %ld], \"line\": %ld, \"em\": %ld, \"face\": %s}\n", rect.right,
                rect.bottom, metrics.tmHeight, metrics.tmHeight - metrics.tmInternalLeading,
                Json(actual).c_str());
    return 0;
}

int Kill(const wchar_t* image) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, image) != 0) continue;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
            TerminateProcess(process, 99);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    return 0;
}

// UI Automation's client calls, from uiautomationcore.dll at run time.
DECLARE_HANDLE(UiaNode);
constexpr int kLiveSettingProperty = 30135;

int Live(HWND window) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
    if (core == nullptr) return 4;
    using NodeFromHandle = HRESULT(WINAPI*)(HWND, UiaNode*);
    using GetPropertyValue = HRESULT(WINAPI*)(UiaNode, int, VARIANT*);
    using NodeRelease = BOOL(WINAPI*)(UiaNode);
    auto nodeFromHandle = reinterpret_cast<NodeFromHandle>(
        reinterpret_cast<void*>(GetProcAddress(core, "UiaNodeFromHandle")));
    auto getPropertyValue = reinterpret_cast<GetPropertyValue>(
        reinterpret_cast<void*>(GetProcAddress(core, "UiaGetPropertyValue")));
    auto nodeRelease = reinterpret_cast<NodeRelease>(
        reinterpret_cast<void*>(GetProcAddress(core, "UiaNodeRelease")));
    if (nodeFromHandle == nullptr || getPropertyValue == nullptr || nodeRelease == nullptr) return 4;
    UiaNode node = nullptr;
    const HRESULT made = nodeFromHandle(window, &node);
    if (FAILED(made) || node == nullptr) {
        // No element for the window at all (Wine gives none for a window
        // without a provider of its own): the property is not given either.
        std::printf("{\"live\": null, \"node\": \"0x%lx\"}\n", static_cast<unsigned long>(made));
        return 0;
    }
    VARIANT value;
    VariantInit(&value);
    const HRESULT got = getPropertyValue(node, kLiveSettingProperty, &value);
    nodeRelease(node);
    if (FAILED(got)) {
        std::fprintf(stderr, "UiaGetPropertyValue: 0x%lx\n", static_cast<unsigned long>(got));
        return 5;
    }
    // A property not given comes back as an object standing for "not
    // supported", not as a number.
    if (value.vt == VT_I4) {
        std::printf("{\"live\": %ld}\n", value.lVal);
    } else {
        std::printf("{\"live\": null}\n");
    }
    VariantClear(&value);
    return 0;
}


// The top-level windows of every running NAME.exe.
std::vector<HWND> TopLevelWindows(const wchar_t* image);

// Which of the system's icons an icon control shows: its pixels on the
// screen against each icon drawn on the control's background.
int Icon(HWND control) {
    RECT rect;
    if (!GetWindowRect(control, &rect)) return 3;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC shown = CreateCompatibleDC(screen), drawn = CreateCompatibleDC(screen);
    HBITMAP shownBitmap = CreateCompatibleBitmap(screen, width, height);
    HBITMAP drawnBitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ oldShown = SelectObject(shown, shownBitmap), oldDrawn = SelectObject(drawn, drawnBitmap);
    BitBlt(shown, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // The background: the box's colour just left of the control.
    const COLORREF background = GetPixel(screen, rect.left - 1, rect.top);
    HBRUSH brush = CreateSolidBrush(background);
    const std::pair<const char*, LPCWSTR> icons[] = {
        {"hand", IDI_HAND}, {"exclamation", IDI_EXCLAMATION}, {"asterisk", IDI_ASTERISK},
        {"question", IDI_QUESTION}, {"application", IDI_APPLICATION}};
    std::string out = "{";
    for (const auto& [name, id] : icons) {
        RECT all{0, 0, width, height};
        FillRect(drawn, &all, brush);
        DrawIconEx(drawn, 0, 0, LoadIconW(nullptr, id), width, height, 0, nullptr, DI_NORMAL);
        long differ = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) differ += GetPixel(shown, x, y) != GetPixel(drawn, x, y);
        }
        out += std::string(out.size() > 1 ? ", " : "") + "\"" + name + "\": " + std::to_string(differ);
    }
    out += ", \"size\": [" + std::to_string(width) + ", " + std::to_string(height) + "]}\n";
    DeleteObject(brush);
    SelectObject(shown, oldShown);
    SelectObject(drawn, oldDrawn);
    DeleteObject(shownBitmap);
    DeleteObject(drawnBitmap);
    DeleteDC(shown);
    DeleteDC(drawn);
    ReleaseDC(nullptr, screen);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

BOOL CALLBACK CountChild(HWND, LPARAM context) {
    ++*reinterpret_cast<long*>(context);
    return TRUE;
}

DWORD ProcessOf(const wchar_t* image) {
    DWORD found = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, image) == 0) found = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return found;
}

// GDI objects in use by a process, from the handle table the system maps
// into every process (its PEB's GdiSharedHandleTable): the entries in use
// that the process owns, stock objects included. -1 when it cannot be read.
long GdiObjectsFromTable(HANDLE process, DWORD pid) {
    using Query = NTSTATUS(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (query == nullptr || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
        return -1;
    }
    constexpr SIZE_T kTableInPeb = 0xF8;  // 64-bit PEB
    ULONG_PTR table = 0;
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, reinterpret_cast<const char*>(basic.PebBaseAddress) + kTableInPeb,
                           &table, sizeof table, &got) ||
        table == 0) {
        return -1;
    }
#pragma pack(push, 1)
    struct Entry {
        UINT64 object;
        USHORT processId, count;
        USHORT unique;
        UCHAR type, flags;
        UINT64 user;
    };
#pragma pack(pop)
    static_assert(sizeof(Entry) == 24);
    constexpr std::size_t kEntries = 0x10000;
    std::vector<Entry> entries(kEntries);
    if (!ReadProcessMemory(process, reinterpret_cast<const void*>(table), entries.data(),
                           entries.size() * sizeof(Entry), &got)) {
        return -1;
    }
    long count = 0;
    for (const Entry& entry : entries) {
        // Windows shares one table among all processes and names each
        // entry's owner; Wine gives each process a table of its own and
        // leaves the owner 0.
        if (entry.type != 0 && (entry.processId == static_cast<USHORT>(pid) || entry.processId == 0)) ++count;
    }
    return count;
}

int Handles(const wchar_t* image) {
    const DWORD pid = ProcessOf(image);
    if (pid == 0) return 3;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) return 4;
    long gdi = static_cast<long>(GetGuiResources(process, GR_GDIOBJECTS));
    long user = static_cast<long>(GetGuiResources(process, GR_USEROBJECTS));
    const char* gdiFrom = "GetGuiResources";
    const char* userFrom = "GetGuiResources";
    if (gdi == 0) {
        gdi = GdiObjectsFromTable(process, pid);
        gdiFrom = "GdiSharedHandleTable";
    }
    if (user == 0) {
        // The process's windows, top-level and child: the USER objects a
        // box or a control leaves behind.
        user = 0;
        for (HWND window : TopLevelWindows(image)) {
            ++user;
            EnumChildWindows(window, CountChild, reinterpret_cast<LPARAM>(&user));
        }
        userFrom = "windows";
    }
    CloseHandle(process);
    std::printf("{\"gdi\": %ld, \"gdi_from\": \"%s\", \"user\": %ld, \"user_from\": \"%s\"}\n", gdi,
                gdiFrom, user, userFrom);
    return 0;
}

int EndSession(const wchar_t* image) {
    const std::vector<HWND> windows = TopLevelWindows(image);
    if (windows.empty()) return 3;
    std::string out = "{\"query\": [";
    std::vector<HWND> agreed;
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        const bool answered = SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                                  SMTO_ABORTIFHUNG, 5000, &answer) != 0;
        out += std::string(out.back() == '[' ? "" : ", ") +
               (answered ? std::to_string(static_cast<unsigned long long>(answer)) : "null");
        if (answered && answer) agreed.push_back(window);
    }
    out += "], \"ended\": [";
    for (HWND window : agreed) {
        DWORD_PTR answer = 0;
        const bool answered = SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF,
                                                  SMTO_ABORTIFHUNG, 5000, &answer) != 0;
        out += std::string(out.back() == '[' ? "" : ", ") + (answered ? "true" : "false");
    }
    out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

FILE* watchOut = nullptr;

void CALLBACK Watched(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                      DWORD) {
    if (window == nullptr) return;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    std::string line = "{\"event\": " + Hex(event) + ", \"hwnd\": " +
                       Hex(reinterpret_cast<UINT_PTR>(window)) + ", \"object\": " +
                       std::to_string(object) + ", \"child\": " + std::to_string(child) +
                       ", \"pid\": " + std::to_string(pid) + ", \"text\": " + Json(TextOf(window)) +
                       "}\n";
    std::fwrite(line.data(), 1, line.size(), watchOut);
    std::fflush(watchOut);
}

int Watch(const wchar_t* path) {
    watchOut = _wfopen(path, L"wb");
    if (watchOut == nullptr) return 3;
    const std::wstring stop = std::wstring(path) + L".stop";
    if (SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr, Watched, 0,
                        0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS) == nullptr) {
        return 1;
    }
    std::fputs("{\"watching\": true}\n", watchOut);
    std::fflush(watchOut);
    while (GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    std::fclose(watchOut);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetProcessDPIAware();
    if (argc == 3 && std::wcscmp(argv[1], L"windows") == 0) return Windows(argv[2]);
    if (argc >= 6 && (argc - 2) % 4 == 0 && std::wcscmp(argv[1], L"post") == 0) {
        for (int at = 2; at < argc; at += 4) {
            HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(argv[at], nullptr, 0)));
            if (!PostMessageW(window, static_cast<UINT>(std::wcstoul(argv[at + 1], nullptr, 0)),
                              static_cast<WPARAM>(std::wcstoull(argv[at + 2], nullptr, 0)),
                              static_cast<LPARAM>(std::wcstoll(argv[at + 3], nullptr, 0)))) {
                return 1;
            }
        }
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"kill") == 0) return Kill(argv[2]);
    if (argc == 4 && std::wcscmp(argv[1], L"settext") == 0) {
        HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(argv[2], nullptr, 0)));
        FILE* file = _wfopen(argv[3], L"rb");
        if (file == nullptr) return 3;
        std::string bytes;
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
        std::fclose(file);
        std::wstring text(bytes.size(), L'\0');
        text.resize(static_cast<std::size_t>(MultiByteToWideChar(
            CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), static_cast<int>(text.size()))));
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                   SMTO_ABORTIFHUNG, 30000, &result) && result ? 0 : 1;
    }
    if (argc == 5 && std::wcscmp(argv[1], L"measure") == 0) {
        return Measure(argv[2], static_cast<int>(std::wcstol(argv[3], nullptr, 0)), argv[4]);
    }
    if (argc == 3 && std::wcscmp(argv[1], L"live") == 0) {
        return Live(reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(argv[2], nullptr, 0))));
    }
    if (argc == 3 && std::wcscmp(argv[1], L"watch") == 0) return Watch(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"icon") == 0) {
        return Icon(reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(argv[2], nullptr, 0))));
    }
    if (argc == 3 && std::wcscmp(argv[1], L"handles") == 0) return Handles(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"endsession") == 0) return EndSession(argv[2]);
    std::fprintf(stderr, "usage: inspect windows NAME.exe | post HWND MSG WPARAM LPARAM | settext HWND FILE | kill NAME.exe | "
                         "measure FONT HEIGHT TEXT | live HWND | watch FILE | icon HWND | handles NAME.exe | "
                         "endsession NAME.exe\n");
    return 2;
}
