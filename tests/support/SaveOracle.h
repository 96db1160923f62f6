// What a whole save looks like, for the tests that kill the program in the
// middle of saving: the file holds cash, bank = -cash and the same further
// lines, or it is torn.
#pragma once

#include <string>
#include <vector>

#include "money/Book.h"
#include "support/TestSupport.h"

namespace testsupport {

// Lines 3 and later, large enough that a save takes a while to write.
inline std::vector<std::string> FurtherLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) lines.push_back("anteckning " + std::to_string(i) + " \xE5\xE4\xF6");
    return lines;
}

// The file after a save of cash (and bank = -cash).
inline std::string Content(money::Amount cash, const std::vector<std::string>& further) {
    std::string text = money::AmountToText(cash) + "\r\n" + money::AmountToText(-cash) + "\r\n";
    for (const auto& line : further) text += line + "\r\n";
    return text;
}

// Whether bytes are one whole save: cash, bank = -cash, and every further
// line intact.
inline bool IsWholeSave(const std::string& bytes, const std::vector<std::string>& further) {
    const auto end = bytes.find("\r\n");
    if (end == std::string::npos) return false;
    try {
        return bytes == Content(money::TextToAmount(bytes.substr(0, end)), further);
    } catch (const platform::EConvertError&) {
        return false;
    }
}

// The files in dir other than the balance file: what killed saves left.
inline int Leftovers(const ScratchDir& dir) {
    int count = 0;
    for (const auto& name : dir.Entries()) count += name != "tovlek.txt";
    return count;
}

}  // namespace testsupport
