// The built Tovlek.exe as Windows sees it: its icon and version record,
// read back through the Windows API, and the DLLs it imports.
//
//   exe_tests --exe=PATH [GoogleTest options]
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::wstring exePath;

constexpr WORD kSwedish = MAKELANGID(LANG_SWEDISH, SUBLANG_SWEDISH);  // 0x041D

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring Upper(std::wstring text) {
    ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The executable loaded for its resources only: no code of it runs.
class ResourceModule : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = ::LoadLibraryExW(exePath.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "cannot load " << Narrow(exePath) << ", error "
                                    << ::GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }

    // The bytes of one resource, or none.
    std::string Resource(LPCWSTR type, LPCWSTR name, WORD language) const {
        const HRSRC found = ::FindResourceExW(module_, type, name, language);
        if (found == nullptr) return {};
        const HGLOBAL loaded = ::LoadResource(module_, found);
        const DWORD size = ::SizeofResource(module_, found);
        if (loaded == nullptr || size == 0) return {};
        return std::string(static_cast<const char*>(::LockResource(loaded)), size);
    }

    // The names (upper case, or "#id") of every resource of a type.
    std::vector<std::wstring> Names(LPCWSTR type) const {
        std::vector<std::wstring> names;
        ::EnumResourceNamesW(
            module_, type,
            [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
                auto& out = *reinterpret_cast<std::vector<std::wstring>*>(param);
                out.push_back(IS_INTRESOURCE(name)
                                  ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
                                  : Upper(name));
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&names));
        return names;
    }

    // The languages a resource exists in.
    std::vector<WORD> Languages(LPCWSTR type, LPCWSTR name) const {
        std::vector<WORD> languages;
        ::EnumResourceLanguagesW(
            module_, type, name,
            [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) -> BOOL {
                reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }

    HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct GroupIconHeader {
    WORD reserved, type, count;
};
struct GroupIconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)

TEST_F(ResourceModule, TheOnlyIconIsMainIcon32By32In16ColoursInSwedish) {
    EXPECT_EQ(Names(RT_GROUP_ICON), std::vector<std::wstring>{L"MAINICON"});
    EXPECT_EQ(Languages(RT_GROUP_ICON, L"MAINICON"), std::vector<WORD>{kSwedish});
    const std::string group = Resource(RT_GROUP_ICON, L"MAINICON", kSwedish);
    ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + sizeof(GroupIconEntry));
    GroupIconHeader header;
    GroupIconEntry entry;
    std::memcpy(&header, group.data(), sizeof header);
    std::memcpy(&entry, group.data() + sizeof header, sizeof entry);
    EXPECT_EQ(header.type, 1) << "not an icon";
    ASSERT_EQ(header.count, 1) << "images in the icon";
    EXPECT_EQ(entry.width, 32);
    EXPECT_EQ(entry.height, 32);
    EXPECT_EQ(entry.colorCount, 16);
    EXPECT_EQ(entry.bitCount, 4);

    // The image itself: a 32 by 32 bitmap of 4 bits a pixel (its height
    // counts the colour and the mask halves).
    EXPECT_EQ(Names(RT_ICON), std::vector<std::wstring>{L"#" + std::to_wstring(entry.id)});
    const std::string image = Resource(RT_ICON, MAKEINTRESOURCEW(entry.id), kSwedish);
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER)) << "no image in Swedish";
    EXPECT_EQ(image.size(), entry.bytesInRes);
    BITMAPINFOHEADER bitmap;
    std::memcpy(&bitmap, image.data(), sizeof bitmap);
    EXPECT_EQ(bitmap.biWidth, 32);
    EXPECT_EQ(bitmap.biHeight, 64);
    EXPECT_EQ(bitmap.biBitCount, 4);

    // Windows finds it as the program's icon.
    const HICON icon = ::LoadIconW(module_, L"MAINICON");
    EXPECT_NE(icon, nullptr);
}

// The manifest that the loader reads: the screen's density, and paths longer
// than 260 characters where Windows allows them to a program that says so.
TEST_F(ResourceModule, ManifestDeclaresDensityAndLongPaths) {
    const std::string manifest = Resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID, 0);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
                            "true</dpiAware>"),
              std::string::npos);
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                            "WindowsSettings\">true</longPathAware>"),
              std::string::npos)
        << manifest;
    // Both inside the one windowsSettings of the application element.
    const auto settings = manifest.find("<windowsSettings>");
    const auto end = manifest.find("</windowsSettings>");
    ASSERT_NE(settings, std::string::npos);
    EXPECT_LT(settings, manifest.find("<longPathAware"));
    EXPECT_GT(end, manifest.find("</longPathAware>"));
}

// The version record, read as Windows reads it.
class VersionRecord : public ResourceModule {
protected:
    void SetUp() override {
        ResourceModule::SetUp();
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(exePath.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version record";
        block_.resize(size);
        ASSERT_TRUE(::GetFileVersionInfoW(exePath.c_str(), 0, size, block_.data()));
    }

    // A value of the record, or false when it has none.
    bool Query(const std::wstring& path, const void** value, UINT* length) {
        return ::VerQueryValueW(block_.data(), path.c_str(), const_cast<void**>(value), length) &&
               *value != nullptr;
    }

    // A string of the Swedish table; *present tells whether it is there.
    std::wstring Text(const wchar_t* key, bool* present = nullptr) {
        const void* value = nullptr;
        UINT length = 0;
        const bool found = Query(std::wstring(L"\\StringFileInfo\\041D04E4\\") + key, &value, &length);
        if (present != nullptr) *present = found;
        if (!found) return {};
        std::wstring text(static_cast<const wchar_t*>(value), length);
        // The length may or may not count the closing NUL.
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return text;
    }

    std::vector<char> block_;
};

TEST_F(VersionRecord, FixedPartIs2111ForAWindowsApplication) {
    EXPECT_EQ(Languages(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO)), std::vector<WORD>{kSwedish});
    const void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query(L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00020001u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00010001u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00020001u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00010001u);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionRecord, OneSwedishTableOfStringsInCodePage1252) {
    const void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query(L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u) << "translations: " << length / 4;
    WORD translation[2];
    std::memcpy(translation, value, sizeof translation);
    EXPECT_EQ(translation[0], 0x041D);
    EXPECT_EQ(translation[1], 0x04E4);

    EXPECT_EQ(Text(L"FileVersion"), L"2.1.1.1");
    EXPECT_EQ(Text(L"ProductVersion"), L"2.0.0.0");
    for (const wchar_t* key : {L"LegalCopyright", L"LegalTrademarks", L"OriginalFilename"}) {
        EXPECT_EQ(Text(key), L"") << Narrow(key) << " is not empty";
    }
    for (const wchar_t* key :
         {L"CompanyName", L"FileDescription", L"InternalName", L"ProductName", L"Comments"}) {
        bool present = false;
        const std::wstring text = Text(key, &present);
        EXPECT_TRUE(present) << Narrow(key) << " is missing";
        EXPECT_FALSE(text.empty()) << Narrow(key) << " is empty";
    }
}

// A node of the raw version block: its key and its children.
struct VersionNode {
    std::wstring key;
    std::vector<VersionNode> children;
};

// Reads the node at data (length, value length, type, key, padding, value,
// padding, children), as the version block lays them out.
VersionNode ParseNode(const char* data, std::size_t available) {
    VersionNode node;
    WORD length = 0, valueLength = 0, type = 0;
    if (available < 6) return node;
    std::memcpy(&length, data, 2);
    std::memcpy(&valueLength, data + 2, 2);
    std::memcpy(&type, data + 4, 2);
    length = static_cast<WORD>(std::min<std::size_t>(length, available));
    std::size_t at = 6;
    while (at + 2 <= length) {
        wchar_t c;
        std::memcpy(&c, data + at, 2);
        at += 2;
        if (c == L'\0') break;
        node.key += c;
    }
    auto align = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    at = align(at);
    at = align(at + (type == 1 ? valueLength * 2u : valueLength));
    while (at + 6 <= length) {
        WORD childLength = 0;
        std::memcpy(&childLength, data + at, 2);
        if (childLength == 0) break;
        node.children.push_back(ParseNode(data + at, length - at));
        at = align(at + childLength);
    }
    return node;
}

TEST_F(VersionRecord, HasNoOtherStringTable) {
    const VersionNode root = ParseNode(block_.data(), block_.size());
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    std::vector<std::wstring> tables;
    for (const auto& child : root.children) {
        if (child.key != L"StringFileInfo") continue;
        for (const auto& table : child.children) tables.push_back(Upper(table.key));
    }
    EXPECT_EQ(tables, std::vector<std::wstring>{L"041D04E4"});
}

// The names of the DLLs that the executable imports, read from its file.
std::vector<std::string> ImportedDlls(const std::string& image) {
    auto at = [&image](std::size_t offset, auto& out) {
        if (offset + sizeof out > image.size()) throw std::runtime_error("truncated");
        std::memcpy(&out, image.data() + offset, sizeof out);
    };
    IMAGE_DOS_HEADER dos;
    at(0, dos);
    IMAGE_NT_HEADERS64 nt;
    at(dos.e_lfanew, nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        throw std::runtime_error("not a 64-bit Windows executable");
    }
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    const std::size_t sectionTable =
        dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        at(sectionTable + i * sizeof(IMAGE_SECTION_HEADER), sections[i]);
    }
    auto fileOffset = [&sections](DWORD rva) -> std::size_t {
        for (const auto& s : sections) {
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize) {
                return rva - s.VirtualAddress + s.PointerToRawData;
            }
        }
        throw std::runtime_error("address outside every section");
    };
    std::vector<std::string> names;
    for (const int directory : {IMAGE_DIRECTORY_ENTRY_IMPORT, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT}) {
        const auto& entry = nt.OptionalHeader.DataDirectory[directory];
        if (entry.VirtualAddress == 0) continue;
        // The name's address is the fourth word of a plain import entry and
        // the second of a delay-load one; a zero entry ends each table.
        const std::size_t nameField = directory == IMAGE_DIRECTORY_ENTRY_IMPORT ? 12 : 4;
        const std::size_t stride = directory == IMAGE_DIRECTORY_ENTRY_IMPORT ? 20 : 32;
        for (std::size_t offset = fileOffset(entry.VirtualAddress);; offset += stride) {
            DWORD nameRva = 0;
            at(offset + nameField, nameRva);
            if (nameRva == 0) break;
            const std::size_t name = fileOffset(nameRva);
            names.emplace_back(image.c_str() + name);
        }
    }
    return names;
}

TEST(Imports, OnlyWindowsOwnDlls) {
    std::ifstream in(exePath.c_str(), std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << Narrow(exePath);
    const std::string image(std::istreambuf_iterator<char>(in), {});
    const std::vector<std::string> dlls = ImportedDlls(image);
    ASSERT_FALSE(dlls.empty()) << "no import table";
    // DLLs of Windows itself that a desktop program may use; the C and C++
    // runtimes of the compiler are linked in and must not be among them.
    const std::vector<std::string> system = {
        "KERNEL32.DLL", "USER32.DLL",  "GDI32.DLL",   "COMCTL32.DLL", "COMDLG32.DLL",
        "ADVAPI32.DLL", "SHELL32.DLL", "OLE32.DLL",   "OLEAUT32.DLL", "SHLWAPI.DLL",
        "VERSION.DLL",  "UXTHEME.DLL", "MSVCRT.DLL",  "UCRTBASE.DLL", "IMM32.DLL",
        "WINMM.DLL",    "DWMAPI.DLL",  "BCRYPT.DLL",  "NTDLL.DLL",
    };
    wchar_t systemDir[MAX_PATH];
    ASSERT_GT(::GetSystemDirectoryW(systemDir, MAX_PATH), 0u);
    for (const auto& dll : dlls) {
        std::string upper = dll;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const bool apiSet = upper.rfind("API-MS-WIN-", 0) == 0;
        EXPECT_TRUE(apiSet || std::find(system.begin(), system.end(), upper) != system.end())
            << dll << " is not a DLL of Windows";
        // And Windows has it: it is in the system folder.
        const std::wstring path = std::wstring(systemDir) + L"\\" + std::wstring(dll.begin(), dll.end());
        EXPECT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
            << dll << " is not in the system folder";
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--exe=", 0) == 0) {
            const std::string path = arg.substr(6);
            exePath.assign(path.begin(), path.end());
        }
    }
    if (exePath.empty()) {
        std::fprintf(stderr, "usage: exe_tests --exe=PATH\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
