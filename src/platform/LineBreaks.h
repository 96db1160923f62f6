// Where a text's lines end: the one rule for the balance file's lines, a
// label's lines and the error box's lines.
//
// CR LF, a lone CR and a lone LF each end a line everywhere. LF followed by
// CR is where the readers differ, and each caller names what it takes and
// why: the file and the error box two breaks, a label one.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform {

// What LF followed by CR is.
enum class LfCr {
    OneBreak,   // one line break, as CR LF is
    TwoBreaks,  // the LF ends one line and the CR the next, empty one
};

// The line that starts at start in text: end is where it ends, before its
// break or at the end of the text; next is where the line after it starts,
// past the break. Without a break, next is end.
struct LineSpan {
    std::size_t end;
    std::size_t next;
};

inline LineSpan LineFrom(std::string_view text, std::size_t start, LfCr lfCr) {
    const std::size_t size = text.size();
    std::size_t i = start;
    while (i < size && text[i] != '\r' && text[i] != '\n') ++i;
    const std::size_t end = i;
    if (i < size) {
        const char first = text[i++];
        const char pair = first == '\r' ? '\n' : '\r';
        if ((first == '\r' || lfCr == LfCr::OneBreak) && i < size && text[i] == pair) ++i;
    }
    return {end, i};
}

// Every line of text, without its break. An empty text is one empty line; a
// break at the end is followed by an empty line.
inline std::vector<std::string_view> SplitLines(std::string_view text, LfCr lfCr) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const LineSpan line = LineFrom(text, start, lfCr);
        lines.push_back(text.substr(start, line.end - start));
        if (line.next == line.end) return lines;
        start = line.next;
    }
}

}  // namespace platform
