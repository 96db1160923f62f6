// The file stream: how a file is read and how it is saved, on every system.
// FileStreamSys.h declares what each system supplies.
//
// A save, in order:
//   1. Open the file itself for writing, held so that no other instance may
//      open it, and learn where it is (any links followed). A missing file
//      gets its first content in a new file beside where it will be.
//   2. Remove what killed saves left beside it, once per folder, name and
//      run. Only a process that died leaves such files; a failed save of
//      this run removes its own.
//   3. If a new file can be the old one in every respect, make it beside the
//      old one, exclusively, and give it the old one's identity. Where it
//      cannot, or the folder takes no new file, the file is written in place
//      (step 6).
//   4. Write the new content to the new file, flush it, and put it in the
//      old one's place all at once.
//   5. Where the system refuses the new file that place at the very end, the
//      old file is still held: the content is taken back and written in
//      place, in this same save.
//   6. In place: room for all of the new content is reserved first, so that
//      a full disk fails while the old content is whole; then the new content
//      goes over the old from the start, and the file is cut to its length
//      and flushed. A crash or power cut from then on, a failing disk, or a
//      kill of the process during the write can leave a mix of old and new.
//   7. The file as written is stamped while it is still held, so that the
//      next save can tell whether anyone changed it since (ChangedSince)
//      and, under the same hold from step 1, read what it holds (ReadAll).
//
// The new file is named ".<name>.<16 hex digits>.tmp" after the file it
// replaces.
#include <cstdio>
#include <random>
#include <set>

#include "platform/Classes.h"
#include "platform/FileStreamSys.h"

namespace platform {
namespace {

constexpr std::size_t kSuffixLength = 16;
constexpr std::string_view kTempEnding = ".tmp";
// How many names are tried for the new file before giving up.
constexpr int kTemporaryAttempts = 100;

std::string RandomSuffix() {
    static std::mt19937_64 generator{std::random_device{}() ^ NameNoise()};
    char text[kSuffixLength + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

std::string TemporaryPrefix(const std::string& base) { return "." + base + "."; }

// The name of new content being written for the file named base.
std::string TemporaryName(const std::string& base, const std::string& suffix) {
    return TemporaryPrefix(base) + suffix + std::string(kTempEnding);
}

// Whether name is one that a save of the file named base makes, compared as
// the folder compares names.
bool IsTemporaryOf(const FileSys& sys, const std::string& name, const std::string& base) {
    const std::string start = TemporaryPrefix(base);
    if (name.size() != start.size() + kSuffixLength + kTempEnding.size()) return false;
    if (sys.FoldName(name.substr(0, start.size())) != sys.FoldName(start)) return false;
    if (sys.FoldName(name.substr(name.size() - kTempEnding.size())) !=
        sys.FoldName(std::string(kTempEnding))) {
        return false;
    }
    for (std::size_t i = start.size(); i < start.size() + kSuffixLength; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Removes new content left behind by saves that never finished (the program
// was killed, the machine lost power). Called while the file is held, when
// no other save of it can be writing.
void SweepLeftovers(FileSys& sys, const std::string& base) {
    static std::set<std::string> cleaned;
    const std::string folder = sys.FolderKey();
    if (folder.empty()) return;
    if (!cleaned.insert(folder + '\n' + sys.FoldName(base)).second) return;
    const auto isLeftover = [&sys, &base](const std::string& name) {
        return IsTemporaryOf(sys, name, base);
    };
    sys.RemoveLeftovers(TemporaryPrefix(base), std::string(kTempEnding), isLeftover);
}

// A stamp of facts, with the clock's verdict on them.
FileStamp StampOf(const FileFacts& facts) {
    FileStamp stamp;
    stamp.known = true;
    stamp.racy = MayHideChange(facts);
    stamp.volume = facts.volume;
    stamp.index = facts.index;
    stamp.size = facts.size;
    stamp.changed = facts.changed;
    return stamp;
}

}  // namespace

bool MayHideChange(const FileFacts& f) {
    if (f.second > 0 && f.changed % f.second == 0) {
        // Whole seconds: a file system that keeps no finer time, FAT's two
        // seconds included.
        return f.changed > f.now - 2 * f.second;
    }
    if (f.changed > f.now) return f.changed > f.now + f.tick;
    return f.changed > f.now - f.tick;
}

std::timed_mutex& SaveLock() {
    static std::timed_mutex lock;
    return lock;
}

FileSys::FileSys(const std::string& fileName) : state_(NewState(fileName)) {}

FileSys::~FileSys() { RemoveNew(); }

class TFileStream::Handle {
public:
    Handle(std::string fileName, FileMode mode);

    std::uint64_t Size() const { return size_; }
    FileStamp Stamp() const { return stamp_; }
    bool ChangedSince(const FileStamp& stamp) const;
    std::string ReadAll();
    std::size_t Read(char* buffer, std::size_t count);
    void WriteBuffer(std::string_view bytes);
    void Commit();

private:
    void OpenForReplacing();
    bool PrepareReplacement();
    Created CreateNew(bool likeOld);
    [[noreturn]] void Fail();
    void CommitInPlace();
    // The file as it is now, where the system can tell.
    FileStamp StampNow() const;

    std::string fileName_;  // as given, for messages
    // Held while writing, until the file has been let go.
    std::unique_lock<std::timed_mutex> saving_;
    // The system's side; going, it removes the new file and lets the file
    // go, also when the constructor fails.
    FileSys sys_;
    bool inPlace_ = false;
    // The new content: when in place, held until Commit, when its whole
    // length is known and room for it can be reserved; where the system
    // keeps a copy (KeepsCopy), also beside the new file.
    std::string pending_;
    std::uint64_t size_ = 0;
    bool existed_ = false;  // Create: the file was there before the save
    FileStamp stamp_;       // OpenRead: as read; Create: as written
};

TFileStream::Handle::Handle(std::string fileName, FileMode mode)
    : fileName_(std::move(fileName)),
      saving_(mode == FileMode::OpenRead
                  ? std::unique_lock<std::timed_mutex>()
                  : std::unique_lock<std::timed_mutex>(SaveLock(), std::try_to_lock)),
      sys_(fileName_) {
    // Another save of this process holds the file, or the program is ending:
    // the file is busy, as when another program holds it.
    if (mode != FileMode::OpenRead && !saving_.owns_lock()) throw EFileBusy(fileName_);
    if (mode == FileMode::OpenRead) {
        if (!sys_.OpenRead(size_)) throw EFOpenError(fileName_);
        stamp_ = StampNow();
    } else {
        OpenForReplacing();
    }
}

void TFileStream::Handle::OpenForReplacing() {
    switch (sys_.OpenForSave()) {
        case FileSys::Opened::Yes: existed_ = true; break;
        case FileSys::Opened::Made: break;
        case FileSys::Opened::Missing:
            // A new file, with nothing of an old one to keep.
            if (CreateNew(false) != Created::Yes) throw EFCreateError(fileName_);
            return;
        case FileSys::Opened::Busy: throw EFileBusy(fileName_);
        case FileSys::Opened::Failed: throw EFCreateError(fileName_);
    }
    if (!PrepareReplacement()) {
        sys_.GiveUpReplacing();
        inPlace_ = true;
    }
}

// Makes the new file when it can be the old one in every respect; false
// when the file is to be written in place instead.
bool TFileStream::Handle::PrepareReplacement() {
    const std::string base = sys_.TargetName();
    if (base.empty()) return false;
    SweepLeftovers(sys_, base);
    const auto can = [this](Can result) {
        if (result == Can::Failed) throw EFCreateError(fileName_);
        return result == Can::Yes;
    };
    if (!can(sys_.MayReplace())) return false;
    switch (CreateNew(true)) {
        case Created::Yes: break;
        case Created::Refused: return false;
        case Created::Exists:
        case Created::Failed: throw EFCreateError(fileName_);
    }
    return can(sys_.MakeLikeOld());
}

Created TFileStream::Handle::CreateNew(bool likeOld) {
    const std::string base = sys_.TargetName();
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const Created created = sys_.CreateBeside(TemporaryName(base, RandomSuffix()), likeOld);
        if (created != Created::Exists) return created;
    }
    return Created::Failed;
}

FileStamp TFileStream::Handle::StampNow() const {
    FileFacts facts;
    return sys_.Facts(facts) ? StampOf(facts) : FileStamp{};
}

bool TFileStream::Handle::ChangedSince(const FileStamp& stamp) const {
    if (!existed_) return false;
    if (!stamp.known || stamp.racy) return true;
    FileFacts now;
    if (!sys_.Facts(now)) return true;
    return now.volume != stamp.volume || now.index != stamp.index || now.size != stamp.size ||
           now.changed != stamp.changed;
}

std::string TFileStream::Handle::ReadAll() {
    std::string content;
    if (!existed_ || !sys_.ReadHeld(content)) throw EReadError();
    return content;
}

void TFileStream::Handle::Fail() {
    sys_.RemoveNew();
    throw EWriteError();
}

std::size_t TFileStream::Handle::Read(char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t got = 0;
        if (!sys_.Read(buffer + done, count - done, got)) throw EReadError();
        if (got == 0) break;
        done += got;
    }
    return done;
}

void TFileStream::Handle::WriteBuffer(std::string_view bytes) {
    if (inPlace_) {
        pending_.append(bytes);
        return;
    }
    if (sys_.KeepsCopy()) pending_.append(bytes);
    if (!sys_.WriteNew(bytes)) Fail();
}

void TFileStream::Handle::Commit() {
    if (inPlace_) {
        CommitInPlace();
        return;
    }
    if (!sys_.HasNew() || !sys_.FlushNew()) Fail();
    switch (sys_.PutInPlace()) {
        case Placed::Yes:
            stamp_ = StampNow();
            return;
        case Placed::NotDurable: throw EWriteError();
        case Placed::Refused: {
            // The folder took the new file but refuses it the old one's
            // place (a mount point, another program's handle, an attribute
            // not learnt beforehand): written in place, in this same save.
            const bool whole = sys_.KeepsCopy() || sys_.TakeBackNew(pending_);
            sys_.GiveUpReplacing();
            if (!whole) throw EWriteError();
            inPlace_ = true;
            CommitInPlace();
            return;
        }
        case Placed::Lost: throw EFCreateError(fileName_);
        case Placed::Failed: Fail();
    }
}

void TFileStream::Handle::CommitInPlace() {
    const std::string content = std::move(pending_);
    pending_.clear();
    if (!sys_.Reserve(content.size())) throw EWriteError();
    if (!sys_.WriteInPlace(content)) throw EWriteError();
    if (!sys_.FinishInPlace(content.size())) throw EWriteError();
    stamp_ = StampNow();
}

TFileStream::TFileStream(std::string fileName, FileMode mode)
    : handle_(std::make_unique<Handle>(std::move(fileName), mode)) {}

TFileStream::~TFileStream() = default;

std::uint64_t TFileStream::Size() const { return handle_->Size(); }

FileStamp TFileStream::Stamp() const { return handle_->Stamp(); }

bool TFileStream::ChangedSince(const FileStamp& stamp) const { return handle_->ChangedSince(stamp); }

std::string TFileStream::ReadAll() { return handle_->ReadAll(); }

std::size_t TFileStream::Read(char* buffer, std::size_t count) { return handle_->Read(buffer, count); }

void TFileStream::WriteBuffer(std::string_view bytes) { handle_->WriteBuffer(bytes); }

void TFileStream::Commit() { handle_->Commit(); }

}  // namespace platform
