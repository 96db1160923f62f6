#include "platform/Classes.h"

#include <algorithm>

#include "platform/LineBreaks.h"

namespace platform {

namespace {

// Whether every line in bytes, which start a line and end in LF, ends in
// CR LF: then each CR comes right before a LF and each LF right after a CR.
// One branch-free pass, which optimising compilers vectorise.
bool AllEndInCrLf(std::string_view bytes) {
    if (bytes.front() == '\n') return false;
    unsigned char odd = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        odd |= static_cast<unsigned char>((bytes[i] == '\r') ^ (bytes[i + 1] == '\n'));
    }
    return odd == 0;
}

}  // namespace

int TStringList::Count() const {
    SplitTo(kAllLines);
    return static_cast<int>(lines_.size());
}

void TStringList::CheckIndex(int index) const {
    if (index >= 0) SplitTo(static_cast<std::size_t>(index) + 1);
    if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) throw EStringListError(index);
}

std::string_view TStringList::Get(int index) const {
    CheckIndex(index);
    const Line& line = lines_[static_cast<std::size_t>(index)];
    if (line.length == kOwn) return own_[line.offset];
    return std::string_view(text_).substr(line.offset, line.length);
}

void TStringList::Put(int index, std::string text) {
    CheckIndex(index);
    Line& line = lines_[static_cast<std::size_t>(index)];
    if (line.length == kOwn) {
        own_[line.offset] = std::move(text);
    } else {
        line = {own_.size(), kOwn};
        own_.push_back(std::move(text));
    }
}

void TStringList::Add(std::string text) {
    SplitTo(kAllLines);
    lines_.push_back({own_.size(), kOwn});
    own_.push_back(std::move(text));
}

void TStringList::AddText(std::string bytes) {
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    // The text before is split first, so that no line runs on from it into
    // the new bytes.
    SplitTo(kAllLines);
    if (text_.empty()) {
        text_ = std::move(bytes);
    } else {
        text_ += bytes;
    }
}

TStringList::Split TStringList::LineAt(std::size_t offset) const {
    // LF CR is two breaks: no system ends its lines so, and each of the two
    // ends a line of its own as text editors show the file; so the line
    // numbers the messages name, and the lines a save writes back, are the
    // ones the user sees there.
    const LineSpan line = LineFrom(text_, offset, LfCr::TwoBreaks);
    return {line.end - offset, line.next};
}

void TStringList::SplitTo(std::size_t count) const {
    if (count == kAllLines && unsplit_ < text_.size()) {
        // All of it: one pass to count the lines at most, so the list grows
        // only once.
        const std::size_t breaks = static_cast<std::size_t>(std::count_if(
            text_.begin() + static_cast<std::ptrdiff_t>(unsplit_), text_.end(),
            [](char c) { return c == '\r' || c == '\n'; }));
        lines_.reserve(lines_.size() + breaks + 1);
    }
    while (lines_.size() < count && unsplit_ < text_.size()) {
        const Split line = LineAt(unsplit_);
        lines_.push_back({unsplit_, line.length});
        unsplit_ = line.next;
    }
}

void TStringList::Join(std::size_t pieceSize,
                       const std::function<void(std::string_view)>& out) const {
    // Lines still in text_ with their CR LF, one after the other, go out as
    // one span of text_; only lines of their own and lines with another end
    // are copied, into pieces. At most one of the two waits at a time.
    std::string piece;
    std::string_view run;  // a span of text_ not yet handed out
    const auto flush = [&] {
        if (!run.empty()) out(run);
        run = {};
        if (!piece.empty()) out(piece);
        piece.clear();
    };
    // A span of text_ that ends in CR LF, as it stands.
    const auto addSpan = [&](std::string_view span) {
        if (!run.empty() && run.data() + run.size() == span.data()) {
            run = std::string_view(run.data(), run.size() + span.size());
        } else {
            flush();
            run = span;
        }
    };
    const auto add = [&](std::string_view line, bool inText) {
        if (inText && text_.compare(static_cast<std::size_t>(line.data() - text_.data()) + line.size(),
                                    2, "\r\n") == 0) {
            addSpan(std::string_view(line.data(), line.size() + 2));
            return;
        }
        if (!run.empty()) flush();
        piece += line;
        piece += "\r\n";
        if (piece.size() >= pieceSize) flush();
    };
    for (const Line& line : lines_) {
        if (line.length == kOwn) {
            add(own_[line.offset], false);
        } else {
            add(std::string_view(text_).substr(line.offset, line.length), true);
        }
    }
    // The lines not split yet. Up to the last LF, where every line ends in
    // CR LF, as in a file this program wrote, the bytes are already what is
    // saved and go out as they are; otherwise line by line.
    std::size_t at = unsplit_;
    const std::size_t lastLf = text_.rfind('\n');
    if (lastLf != std::string::npos && lastLf >= at &&
        AllEndInCrLf(std::string_view(text_).substr(at, lastLf + 1 - at))) {
        addSpan(std::string_view(text_).substr(at, lastLf + 1 - at));
        at = lastLf + 1;
    }
    while (at < text_.size()) {
        const Split line = LineAt(at);
        add(std::string_view(text_).substr(at, line.length), true);
        at = line.next;
    }
    flush();
}

std::string TStringList::Text() const {
    std::string text;
    Join(~std::size_t{0}, [&text](std::string_view piece) { text += piece; });
    return text;
}

void TStringList::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, FileMode::OpenRead);
    LoadFromStream(stream);
}

void TStringList::LoadFromStream(TFileStream& stream) {
    std::string bytes;
    // Read through a small buffer and appended, so that the text is
    // written once, not first zeroed and then read over.
    const std::uint64_t size = stream.Size();
    bytes.reserve(size);
    char piece[1 << 16];
    while (bytes.size() < size) {
        const std::size_t n = stream.Read(piece, std::min<std::uint64_t>(sizeof piece, size - bytes.size()));
        if (n == 0) break;
        bytes.append(piece, n);
    }
    AddText(std::move(bytes));
}

void TStringList::SaveToFile(const std::string& fileName) const {
    TFileStream stream(fileName, FileMode::Create);
    SaveToStream(stream);
}

void TStringList::SaveToStream(TFileStream& stream) const {
    // The lines go to the stream as spans of the bytes read and small
    // pieces, never joined into one text here. Where the file is replaced
    // whole on Linux, each goes straight to the new file, and the content is
    // in memory once, in the list. Written in place, the stream holds the
    // whole new content until Commit, to reserve room for all of it first;
    // on Windows it keeps that copy in every save, for a replace that is
    // refused at the end. Then the content is in memory twice.
    Join(1 << 20, [&stream](std::string_view piece) { stream.WriteBuffer(piece); });
    stream.Commit();
}

}  // namespace platform
