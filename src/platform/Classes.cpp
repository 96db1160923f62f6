#include "platform/Classes.h"

#include <algorithm>

namespace platform {

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw EStringListError(index);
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
    lines_.push_back({own_.size(), kOwn});
    own_.push_back(std::move(text));
}

void TStringList::AddText(std::string bytes) {
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    const std::size_t offset = text_.size();
    if (offset == 0) {
        text_ = std::move(bytes);
    } else {
        text_ += bytes;
    }
    SplitFrom(offset);
}

void TStringList::SplitFrom(std::size_t offset) {
    const std::string_view bytes = std::string_view(text_).substr(offset);
    // One pass to count the lines at most, so the list grows only once.
    std::size_t breaks = 0;
    for (const char c : bytes) breaks += c == '\r' || c == '\n';
    lines_.reserve(lines_.size() + breaks + 1);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') ++i;
        lines_.push_back({offset + start, i - start});
        if (i < bytes.size() && bytes[i] == '\r') ++i;
        if (i < bytes.size() && bytes[i] == '\n') ++i;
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
    for (const Line& line : lines_) {
        const std::size_t end = line.offset + line.length;
        if (line.length != kOwn && text_.compare(end, 2, "\r\n") == 0) {
            const std::string_view span = std::string_view(text_).substr(line.offset, line.length + 2);
            if (!run.empty() && run.data() + run.size() == span.data()) {
                run = std::string_view(run.data(), run.size() + span.size());
            } else {
                flush();
                run = span;
            }
            continue;
        }
        if (!run.empty()) flush();
        if (line.length == kOwn) {
            piece += own_[line.offset];
        } else {
            piece += std::string_view(text_).substr(line.offset, line.length);
        }
        piece += "\r\n";
        if (piece.size() >= pieceSize) flush();
    }
    flush();
}

std::string TStringList::Text() const {
    std::string text;
    Join(~std::size_t{0}, [&text](std::string_view piece) { text += piece; });
    return text;
}

void TStringList::LoadFromFile(const std::string& fileName) {
    std::string bytes;
    {
        TFileStream stream(fileName, FileMode::OpenRead);
        bytes.resize(stream.Size());
        bytes.resize(stream.Read(bytes.data(), bytes.size()));
    }
    AddText(std::move(bytes));
}

void TStringList::SaveToFile(const std::string& fileName) const {
    // The lines go to the stream as spans of the bytes read and small
    // pieces, never joined into one text here. Where the file is replaced
    // whole on Linux, each goes straight to the new file, and the content is
    // in memory once, in the list. Written in place, the stream holds the
    // whole new content until Commit, to reserve room for all of it first;
    // on Windows it keeps that copy in every save, for a replace that is
    // refused at the end. Then the content is in memory twice.
    TFileStream stream(fileName, FileMode::Create);
    Join(1 << 20, [&stream](std::string_view piece) { stream.WriteBuffer(piece); });
    stream.Commit();
}

}  // namespace platform
