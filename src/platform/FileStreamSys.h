// What each system gives the file stream: the calls of one open file, its
// lock or sharing, and the file beside it that new content is written to.
// The save itself (the order of its steps, the new file's name, the sweep of
// leftovers, the choice between replacing the file whole and writing it in
// place, and the error each failure becomes) is the same on every system and
// lives in FileStream.cpp; a backend makes the calls and reports what they
// gave.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Whether a step can be taken: No chooses writing in place; Failed is a
// failure that says nothing lasting of the file or its folder (no free
// handle, no memory), which fails the save, so that the way of saving is
// never chosen by bad luck.
enum class Can { Yes, No, Failed };

// A new file beside the old one: made; a name already taken (another is
// tried); the folder takes no new file (written in place instead); failed.
enum class Created { Yes, Exists, Refused, Failed };

// How putting the new file in place of the old one went.
enum class Placed {
    Yes,         // in place and on disk
    NotDurable,  // in place, but flushing the change to disk failed
    Refused,     // the system refuses the new file the old one's place, while
                 // the old one is still held and may be written in place
    Lost,        // refused, and the old file could not be taken again
    Failed,      // any other failure; the old file is untouched
};

// A system's handle (a file descriptor, a Windows HANDLE, a folder listing),
// closed by Traits::Close when it goes. Traits::None() is no handle.
template <typename Traits>
class Owned {
public:
    using Type = typename Traits::Type;

    Owned() = default;
    explicit Owned(Type handle) : handle_(handle) {}
    ~Owned() { Close(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned& operator=(Type handle) {
        Close();
        handle_ = handle;
        return *this;
    }

    Type get() const { return handle_; }
    bool valid() const { return handle_ != Traits::None(); }
    // Hands the handle over, for a close whose result counts.
    Type release() {
        const Type handle = handle_;
        handle_ = Traits::None();
        return handle;
    }
    void Close() {
        if (valid()) Traits::Close(handle_);
        handle_ = Traits::None();
    }

private:
    Type handle_ = Traits::None();
};

// What a system tells of a file for its stamp: its identity, size and
// change time, and its clock as the file system reads it when it stamps a
// change: now, the clock's tick (its resolution), and how many of its units
// make a second.
struct FileFacts {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t changed = 0;
    std::int64_t now = 0;
    std::int64_t tick = 0;
    std::int64_t second = 1;
};

// Whether a change made after facts were taken could get the same change
// time, so that the file would look unchanged: where the change time is in
// the tick of now. Whole seconds tell of a file system that keeps no less
// (FAT keeps two); a change time finer than the clock, within its current
// tick, of one that stamps a change apart once its time was asked (Linux's
// multigrain timestamps); one further ahead of the clock, of another
// machine's clock, which tells nothing.
bool MayHideChange(const FileFacts& facts);

// One open file and, while it is saved, the new file beside it.
class FileSys {
public:
    // Not yet open. Going, it removes the new file, if any, and lets the
    // file go.
    explicit FileSys(const std::string& fileName);
    ~FileSys();
    FileSys(const FileSys&) = delete;
    FileSys& operator=(const FileSys&) = delete;

    // Opens an existing file for reading, sharing it with other readers
    // only, and gives its size.
    bool OpenRead(std::uint64_t& size);
    // Reads up to count bytes (got 0 at the end). False for a failure.
    bool Read(char* buffer, std::size_t count, std::size_t& got);

    // Made: a link to a missing file, which the open made where the link
    // leads, empty, and holds like any other. Busy: another instance or
    // program holds the file.
    enum class Opened { Yes, Made, Missing, Busy, Failed };
    // Opens the file to be saved for writing, held so that no other instance
    // may open it (a refused open fails at once), and learns where it is,
    // following any links. Missing: there is none; what replacing a new one
    // needs is prepared. A file that may not be written (read-only for all,
    // not a regular file) fails.
    Opened OpenForSave();
    // The file's own name in its folder, as UTF-8; empty when the system
    // cannot tell where the file is, which leaves writing in place.
    std::string TargetName() const;

    // A file name as the folder compares names: Windows ignores case, so
    // that ".TOVLEK.TXT.0123456789abcdef.tmp" is a leftover of "tovlek.txt";
    // POSIX names are bytes.
    std::string FoldName(const std::string& name) const;
    // The folder's identity for the once-per-run sweep, the same however the
    // folder is named; empty when it cannot be learnt. On Linux the device,
    // inode and birth time (a folder removed during the run may hand its
    // inode on); on Windows its full path with case folded, which needs no
    // handle of the folder.
    std::string FolderKey() const;
    // Hands each entry of the folder that a save may remove to isLeftover,
    // and removes those it accepts. Names are narrowed to those that start
    // with prefix and end with ending where the system lists by pattern.
    // Only files: on Linux only this user's own regular files, since in a
    // folder that others may write a file of that name may be someone else's.
    void RemoveLeftovers(const std::string& prefix, const std::string& ending,
                                 const std::function<bool(const std::string&)>& isLeftover);

    // Learns what a new file must match to be the old one in every respect,
    // before it is made. No where it cannot be: more than one name (the
    // others would keep the old content); on Linux another user's file (only
    // root may give a file away; this also keeps out sticky folders), a file
    // mounted on its own, a folder that is append-only or immutable; on
    // Windows an encrypted or compressed file, one with streams beside its
    // content, or one whose security cannot be read.
    Can MayReplace();
    // Makes the new file, exclusively, by name in the file's folder. likeOld:
    // it is to replace an existing file, and is made private to this user
    // (Linux) or with the old one's attributes (Windows) until it has the old
    // one's identity; otherwise it gets what a new file gets.
    Created CreateBeside(const std::string& name, bool likeOld);
    // Gives the new file the old one's identity and tells whether it then is
    // the old one in every respect: on Linux owner, group, mode, ACL and other
    // extended attributes, attribute flags; on Windows owner and access list.
    Can MakeLikeOld();

    // Writes to the new file. False for a failure (on Linux also past the
    // file size limit, which would end the program with a signal).
    bool WriteNew(std::string_view bytes);
    // Whether the new file is still there to be put in place.
    bool HasNew() const;
    // Flushes the new file's content to disk.
    bool FlushNew();
    // Puts the new file in the old one's place, all at once, and lets both
    // go.
    Placed PutInPlace();
    // Whether the stream keeps a copy of the new content while it writes the
    // new file, for a save that is refused at PutInPlace and goes in place.
    // Windows does: its new file is held for writing only and shares nothing
    // until it is removed, so it cannot be read back. Linux reads it back
    // (TakeBackNew), and holds the content only once.
    bool KeepsCopy() const;
    // Reads all that was written to the new file into content; false when
    // not all of it could be read.
    bool TakeBackNew(std::string& content);
    // Removes the new file, if any.
    void RemoveNew();
    // The save goes in place: removes the new file and lets go of all that
    // only a replace needs.
    void GiveUpReplacing();

    // Reserves room for length bytes in the held file, so that a full disk
    // or a size limit fails while the old content is whole; where the room
    // cannot be reserved as such, the file is lengthened instead. On failure
    // the file ends where it did.
    bool Reserve(std::uint64_t length);
    // Writes content over the old from the file's start.
    bool WriteInPlace(std::string_view content);
    // Cuts the file to length, flushes it to disk and lets it go.
    bool FinishInPlace(std::uint64_t length);

    // What the system tells of the file held: after OpenRead or
    // OpenForSave the file opened; once PutInPlace or FinishInPlace has
    // succeeded, the file as written, learnt while no other instance could
    // change it. False when the system cannot tell.
    bool Facts(FileFacts& facts) const;
    // Reads the whole content of the file opened by OpenForSave, from its
    // start, under the save's lock. False for a failure.
    bool ReadHeld(std::string& content);

    // Each system's handles and what it learnt of the file.
    struct State;

private:
    // Made and freed where State is known.
    static State* NewState(const std::string& fileName);
    struct Free {
        void operator()(State* state) const;
    };
    std::unique_ptr<State, Free> state_;
};

// Randomness for the new file's names that differs between processes
// started at the same moment: the process id and a clock. (std::random_device
// of some MinGW builds gives the same numbers in every process.)
std::uint64_t NameNoise();

}  // namespace platform
