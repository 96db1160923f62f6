// The file stream and the string list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"

namespace platform {

enum class FileMode {
    // An existing file, for reading. While it is open, other instances may
    // read the file but not replace it.
    OpenRead,
    // New content for the file, created if missing. Nothing reaches the file
    // until Commit, which replaces the old content with the new all at once
    // wherever the system allows it, and otherwise writes it over the old
    // with room reserved first. While the stream is open no other instance
    // may open the file.
    Create,
};

// What a file was when it was last read or written here: its identity (the
// device and inode, or on Windows the file index), its size and its change
// time, in the system's own units. Enough to tell at almost no cost whether
// it changed since.
struct FileStamp {
    bool known = false;
    // A change made within the clock's resolution after the stamp was taken
    // could keep every field as it is, so the stamp tells nothing for sure.
    bool racy = false;
    std::uint64_t volume = 0;  // 0 on Windows
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t changed = 0;
};

// A file opened by name. The name is used exactly as given, relative to the
// current directory; a symbolic link is followed to its target.
//
// Sharing between instances of the program: while one reads the file, others
// may read it too but not replace it; while one replaces it, no other may
// open it. An open that the sharing refuses fails at once.
class TFileStream {
public:
    // Throws EFOpenError (OpenRead) or EFCreateError (Create).
    TFileStream(std::string fileName, FileMode mode);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // OpenRead: the size of the file when it was opened.
    std::uint64_t Size() const;

    // OpenRead: the file as it is read. Create: after Commit, the file as
    // written, where the system can tell it from another program's change;
    // not known otherwise.
    FileStamp Stamp() const;

    // Create: whether the file held for the save may differ from what stamp
    // recorded (a stamp not known or racy may). False for a missing file,
    // which is made new.
    bool ChangedSince(const FileStamp& stamp) const;

    // Create: the held file's whole content as it is now, read under the
    // save's lock. Throws EReadError.
    std::string ReadAll();

    // OpenRead: reads up to count bytes; fewer only at the end of the file.
    // Throws EReadError.
    std::size_t Read(char* buffer, std::size_t count);

    // Create: appends bytes to the new content. Throws EWriteError.
    void WriteBuffer(std::string_view bytes);

    // Create: flushes the new content to disk and puts it in place of the
    // old. Throws EWriteError; the file then keeps its old content, except
    // where a write over the old content failed part of the way.
    void Commit();

    // The operating system's side of the stream; each platform has its own.
    class Handle;

private:
    std::unique_ptr<Handle> handle_;
};

// Held by every stream open for writing, from its opening to its end. A
// thread that ends the process itself takes it first, so that it never cuts
// a save short and no save begins after it.
std::timed_mutex& SaveLock();

// An ordered list of byte strings: the lines of a text file. Lines are kept
// byte for byte, with no decoding.
//
// The lines of a file stay in the bytes read from it, each line a span of
// them, so a file of many lines costs little more than its size; a line
// that is replaced or added is kept on its own. The bytes are split into
// lines only as far as the lines are asked for: reading the first two and
// saving cost no index of the others.
class TStringList {
public:
    int Count() const;

    // Throw EStringListError when index is not below Count(). The text that
    // Get gives stays valid until the list is next changed.
    std::string_view Get(int index) const;
    void Put(int index, std::string line);

    void Add(std::string line);

    // Splits bytes into lines and appends them. The text ends at the first
    // NUL byte. CR LF, a lone CR and a lone LF each end a line (LineBreaks.h,
    // LF CR two breaks); a final line needs no line end, and a line end at
    // the very end adds no empty line.
    // LoadFromFile splits what it reads with it. In an empty list the lines
    // stay in the bytes given, with no copy.
    void AddText(std::string bytes);

    // Every line followed by CR LF, the last one too.
    std::string Text() const;

    // Reads the whole file and appends its lines. Throws EFOpenError,
    // EReadError.
    void LoadFromFile(const std::string& fileName);
    // The same from a stream opened for reading.
    void LoadFromStream(TFileStream& stream);

    // Replaces the file's content with Text(), as Commit does. Throws
    // EFCreateError, EWriteError.
    void SaveToFile(const std::string& fileName) const;
    // Hands Text() to a stream opened to create, and commits it.
    void SaveToStream(TFileStream& stream) const;

private:
    // A span of text_, or (length kOwn) the line own_[offset].
    struct Line {
        std::uint64_t offset;
        std::uint64_t length;
    };
    static constexpr std::uint64_t kOwn = ~std::uint64_t{0};
    // The line that starts at offset in text_: its length, and where the
    // line after it starts.
    struct Split {
        std::size_t length;
        std::size_t next;
    };

    void CheckIndex(int index) const;
    Split LineAt(std::size_t offset) const;
    // Splits text_ on into lines_ until it holds count lines or text_ ends.
    void SplitTo(std::size_t count) const;
    static constexpr std::size_t kAllLines = ~std::size_t{0};
    // Hands the lines, each followed by CR LF, to out: lines that stand in
    // the bytes read with their CR LF as spans of those bytes, the others in
    // pieces of about pieceSize bytes.
    void Join(std::size_t pieceSize, const std::function<void(std::string_view)>& out) const;

    std::string text_;              // bytes the lines are split from
    std::vector<std::string> own_;  // lines replaced or added one by one
    // The lines split so far; text_ from unsplit_ on holds the rest.
    mutable std::vector<Line> lines_;
    mutable std::size_t unsplit_ = 0;
};

}  // namespace platform
