// The shell's rules: the application title and the error box's text, and
// how a text's line breaks read in a label, the error box and the file.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Shell.h"
#include "platform/Application.h"
#include "platform/Classes.h"
#include "platform/Forms.h"
#include "support/Rows.h"

namespace {

struct ComesFromTheExecutableNameCase {
    const char* path;
    const char* title;
};

// The row has no `name` member, so RowName numbers it. "/x/." and "/x/" both reduce to "X" and
// stay apart only as "11_X" and "12_X".
std::string RowText(const ComesFromTheExecutableNameCase& c) { return c.path; }

// The name starts after the last separator, slash or backslash, and ends at its first dot, so
// "C:\Dir\Money.Book.exe" gives "Money". Letters after the first become lower case while the first
// stays as it is: "MONEY" gives "Money", but "money" stays "money". A name that begins with a dot,
// or a path that ends in a separator, gives an empty title.
const ComesFromTheExecutableNameCase kComesFromTheExecutableNameCases[] = {
    {"C:\\Dir\\MONEY.EXE", "Money"},
    {"C:\\Dir\\money.exe", "money"},
    {"C:\\Dir\\Money.Book.exe", "Money"},
    {"C:\\Dir\\ABC", "Abc"},
    {"/usr/bin/tovlek", "tovlek"},
    {"/opt/My.Dir/TOVLEK", "Tovlek"},     // a dot in a folder name is no extension
    {"/home/u/bin\\X.Y/SALDO.bin", "Saldo"},
    {"/opt/\xC3\x85RSBOK\xC3\x84", "\xC3\x85rsbok\xC3\xA4"},  // ÅRSBOKÄ: the first letter keeps its case
    {"plain", "plain"},
    {"/x/.hidden", ""},
    {"/x/.tovlek", ""},
    {"/x/.", ""},
    {"/x/", ""},
};

class ComesFromTheExecutableName
    : public ::testing::TestWithParam<ComesFromTheExecutableNameCase> {};

TEST_P(ComesFromTheExecutableName, Case) {
    const ComesFromTheExecutableNameCase& c = GetParam();
    EXPECT_EQ(app::ApplicationTitle(c.path), c.title) << c.path;
}

// The fixture's name is part of the full test name, so a second table can use the same prefix:
// ApplicationTitle/ComesFromTheExecutableName.Case/0_CDirMONEYEXE.
INSTANTIATE_TABLE(ApplicationTitle, ComesFromTheExecutableName, kComesFromTheExecutableNameCases);

// Bytes that are not UTF-8 are each one Windows-1252 character; valid UTF-8
// keeps its characters. Either way every character of the name is kept.
struct KeepsEveryCharacterOfANameThatIsNotUtf8Case {
    // Becomes the test's name without a number in front, so two rows must not reduce to the same
    // letters and digits; gtest refuses duplicate names.
    const char* name;
    const char* path;
    const char* title;
};

// In "A\xC3Z" the byte C3 announces a second byte, but Z cannot be one. C3 is therefore read alone
// as a Windows-1252 letter and put in lower case, which gives C3 A3 in UTF-8, and Z becomes z. A
// new row needs care with its escapes: \x takes in every hex digit that follows, so a letter from
// A to F right after one needs a split literal.
const KeepsEveryCharacterOfANameThatIsNotUtf8Case kKeepsEveryCharacterOfANameThatIsNotUtf8Cases[] = {
    {"Windows-1252 capital O with diaeresis", "/bin/M\xD6NEY", "M\xC3\xB6ney"},
    {"the same name in UTF-8", "/bin/M\xC3\x96NEY", "M\xC3\xB6ney"},
    {"Windows-1252 first letter keeps its case", "/bin/\xD6KEN.exe", "\xC3\x96ken"},
    {"a lead byte at the end", "/bin/A\xC3", "A\xC3\xA3"},
    {"a lead byte before ASCII", "/bin/A\xC3Z", "A\xC3\xA3z"},
    {"a lead byte before another lead byte", "/bin/A\xC3\xC3\x96", "A\xC3\xA3\xC3\xB6"},
    {"a lone continuation byte", "/bin/A\x80Z", "A\xE2\x82\xACz"},
    {"Windows-1252 letters outside Latin-1", "/bin/X\x8A\x8C\x8E\x9F", "X\xC5\xA1\xC5\x93\xC5\xBE\xC3\xBF"},
    {"an overlong sequence", "/bin/X\xC0\xAF", "X\xC3\xA0\xC2\xAF"},
    {"an encoded surrogate", "/bin/X\xED\xA0\x80", "X\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    {"beyond the last code point", "/bin/X\xF4\x90\x80\x80", "X\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
    {"a sequence cut short", "/bin/X\xE2\x82", "X\xC3\xA2\xE2\x80\x9A"},
    {"a four-byte character is kept", "/bin/X\xF0\x9F\x92\xB0Y", "X\xF0\x9F\x92\xB0y"},
    {"three-byte and Greek capitals are kept", "/bin/X\xE2\x82\xAC\xCE\xA9", "X\xE2\x82\xAC\xCE\xA9"},
    {"the unassigned byte 81", "/bin/X\x81Y", "X\xC2\x81y"},
};

class KeepsEveryCharacterOfANameThatIsNotUtf8
    : public ::testing::TestWithParam<KeepsEveryCharacterOfANameThatIsNotUtf8Case> {};

TEST_P(KeepsEveryCharacterOfANameThatIsNotUtf8, Case) {
    const KeepsEveryCharacterOfANameThatIsNotUtf8Case& c = GetParam();
    EXPECT_EQ(app::ApplicationTitle(c.path), c.title) << c.name;
}

INSTANTIATE_TABLE(ApplicationTitle, KeepsEveryCharacterOfANameThatIsNotUtf8,
                  kKeepsEveryCharacterOfANameThatIsNotUtf8Cases);

struct AddsAFinalDotAfterCharactersAboveDotCase {
    const char* message;
    const char* shown;
};

// Several messages here reduce to "Ends" and the empty one to nothing; the number in front keeps
// the names unique, as in "9_Ends", "10_Ends" and plain "5".
std::string RowText(const AddsAFinalDotAfterCharactersAboveDotCase& c) { return c.message; }

// The last byte decides: above '.' (2E) a dot is added, otherwise the text stays as it is. So '/'
// (2F), '7' and '?' get one, while ')' (29), '-' (2D), a line feed and the dot itself do not. The
// byte has to be compared as unsigned: \xA5, the end of a two-byte letter, would be negative as a
// signed char and get no dot. An empty message has no last byte and stays empty.
const AddsAFinalDotAfterCharactersAboveDotCase kAddsAFinalDotAfterCharactersAboveDotCases[] = {
    {"'12a' is not a valid integer value", "'12a' is not a valid integer value."},
    {"Cannot open file tovlek.txt", "Cannot open file tovlek.txt."},
    {"List index out of bounds (0)", "List index out of bounds (0)"},
    {"Stream write error", "Stream write error."},
    {"Already a sentence.", "Already a sentence."},
    {"", ""},
    {"A question?", "A question?."},
    {"ends 7", "ends 7."},
    {"ends:", "ends:."},
    {"ends '", "ends '"},
    {"ends !", "ends !"},
    {"ends -", "ends -"},
    {"ends /", "ends /."},
    {"ends \xC3\xA5", "ends \xC3\xA5."},
    {"ends\n", "ends\n"},
};

class AddsAFinalDotAfterCharactersAboveDot
    : public ::testing::TestWithParam<AddsAFinalDotAfterCharactersAboveDotCase> {};

TEST_P(AddsAFinalDotAfterCharactersAboveDot, Case) {
    const AddsAFinalDotAfterCharactersAboveDotCase& c = GetParam();
    EXPECT_EQ(app::ErrorBoxText(c.message), c.shown) << c.message;
}

INSTANTIATE_TABLE(ErrorBoxText, AddsAFinalDotAfterCharactersAboveDot,
                  kAddsAFinalDotAfterCharactersAboveDotCases);

// A message too long to read in a box: its beginning and its end, with the
// count of characters left out, cut between characters.
const std::string kAfter = "' is not a valid integer value";
struct ShowsAVeryLongMessageAsItsBeginningAndEndCase {
    const char* name;
    std::string repeated;  // one character, repeated to fill the line
    // The test adds whole characters until this length is reached, so a length that the
    // character's size does not divide is overrun by a byte or two. 6 MiB divides by both 2 and 3,
    // so these rows meet it exactly.
    std::size_t lineBytes;
    bool whole;
};

// The first two rows sit on either side of the limit. With the opening quote and kAfter added, the
// first message has exactly kErrorBoxWhole bytes and is shown whole; the second has one more and
// is shortened. kAfter has to stay defined above this table, because its size is read while the
// table is initialised, and that runs in order of definition.
const ShowsAVeryLongMessageAsItsBeginningAndEndCase kShowsAVeryLongMessageAsItsBeginningAndEndCases[] = {
    {"just short enough", "7", app::kErrorBoxWhole - 1 - kAfter.size(), true},
    {"a byte too long", "7", app::kErrorBoxWhole - kAfter.size(), false},
    {"50 MiB", "x", std::size_t{50} << 20, false},
    {"two-byte characters", "\xC3\xA5", std::size_t{6} << 20, false},
    {"three-byte characters", "\xE2\x82\xAC", std::size_t{6} << 20, false},
};

class ShowsAVeryLongMessageAsItsBeginningAndEnd
    : public ::testing::TestWithParam<ShowsAVeryLongMessageAsItsBeginningAndEndCase> {};

TEST_P(ShowsAVeryLongMessageAsItsBeginningAndEnd, Case) {
    const ShowsAVeryLongMessageAsItsBeginningAndEndCase& c = GetParam();
    std::string message = "'";
    while (message.size() < 1 + c.lineBytes) message += c.repeated;
    message += kAfter;
    const std::string shown = app::ErrorBoxText(message);
    if (c.whole) {
        EXPECT_EQ(shown, message + ".");
        return;
    }
    // The 100 bytes leave room for the marker: 7 bytes before the count, 28 behind it, the final
    // dot, and at most 8 digits for the 50 MiB row, 44 in all.
    EXPECT_LE(shown.size(), app::kErrorBoxWhole + 100);
    const std::string before = "\n\n[... ";
    const std::string behind = " characters not shown ...]\n\n";
    const std::size_t marker = shown.find(before);
    ASSERT_NE(marker, std::string::npos);
    const std::size_t markerEnd = shown.find(behind, marker);
    ASSERT_NE(markerEnd, std::string::npos);
    const std::string head = shown.substr(0, marker);
    const std::string tail = shown.substr(markerEnd + behind.size());
    EXPECT_EQ(message.compare(0, head.size(), head), 0) << "the beginning";
    // The dot is added to the shortened text and is not part of the message, so it comes off
    // before the tail is compared with the message's end.
    ASSERT_TRUE(tail.size() > 1 && tail.back() == '.');
    const std::string tailText = tail.substr(0, tail.size() - 1);
    EXPECT_EQ(message.compare(message.size() - tailText.size(), tailText.size(), tailText), 0)
        << "the end";
    // The tail may be longer than kErrorBoxTail but not shorter, so a cut that would fall inside a
    // character has to move back to that character's start.
    EXPECT_GE(tailText.size(), app::kErrorBoxTail);
    // The 1 is the opening quote; what remains of the beginning must be a whole number of repeated
    // characters.
    EXPECT_EQ((head.size() - 1) % c.repeated.size(), 0u) << "the beginning cut inside a character";
    // The subtraction relies on the tail holding all of kAfter, so kErrorBoxTail must not be
    // smaller than kAfter's length.
    EXPECT_EQ((tailText.size() - kAfter.size()) % c.repeated.size(), 0u)
        << "the end cut inside a character";
    // Only repeated characters are left out, so bytes divided by the size of one give characters:
    // 3000 missing bytes of a three-byte character must be reported as 1000.
    const std::size_t leftOut = (message.size() - head.size() - tailText.size()) / c.repeated.size();
    const std::size_t count = marker + before.size();
    EXPECT_EQ(shown.substr(count, markerEnd - count), std::to_string(leftOut));
}

INSTANTIATE_TABLE(ErrorBoxText, ShowsAVeryLongMessageAsItsBeginningAndEnd,
                  kShowsAVeryLongMessageAsItsBeginningAndEndCases);

// What reaches the error box for each kind of error that escapes a handler.
struct ShowsEachKindOfErrorByItsOwnTextCase {
    const char* name;
    // Throws when called, so that the error is raised inside the test's own try block.
    std::function<void()> raise;
    const char* shown;
};

// std::bad_array_new_length derives from std::bad_alloc and must read the same. The thrown int has
// no text at all and checks the fallback for types outside the standard exceptions.
const ShowsEachKindOfErrorByItsOwnTextCase kShowsEachKindOfErrorByItsOwnTextCases[] = {
    {"the program's own error", [] { throw platform::EConvertError("'x' is not a valid integer value"); },
     "'x' is not a valid integer value."},
    {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory."},
    {"out of memory for an array", [] { throw std::bad_array_new_length(); }, "Out of memory."},
    {"another standard error", [] { throw std::runtime_error("boom"); }, "boom."},
    {"anything else", [] { throw 7; }, "Unknown error."},
};

class ShowsEachKindOfErrorByItsOwnText
    : public ::testing::TestWithParam<ShowsEachKindOfErrorByItsOwnTextCase> {};

TEST_P(ShowsEachKindOfErrorByItsOwnText, Case) {
    const ShowsEachKindOfErrorByItsOwnTextCase& c = GetParam();
    // A text that no row expects, so the test also fails if nothing is thrown or the callback is
    // never called.
    platform::String shown = "nothing";
    try {
        c.raise();
    } catch (...) {
        // Gets only the callback and takes the error from the exception being handled, so it has
        // to be called inside the catch block.
        platform::PassCurrentError(
            [&](const platform::Exception& error) { shown = app::ErrorBoxText(error.Message); });
    }
    EXPECT_EQ(shown, c.shown) << c.name;
}

INSTANTIATE_TABLE(ErrorDisplay, ShowsEachKindOfErrorByItsOwnText,
                  kShowsEachKindOfErrorByItsOwnTextCases);

// A message may be as long as a file: the display gets the error itself.
TEST(ErrorDisplay, GetsTheProgramsOwnErrorWithoutACopy) {
    const platform::Exception* passed = nullptr;
    const platform::Exception* caught = nullptr;
    try {
        throw platform::EWriteError();
    } catch (const platform::Exception& error) {
        // The catch is by reference, so this is the address of the thrown object itself; a catch
        // by value would give a copy's address. After the handler both pointers are only compared,
        // never followed.
        caught = &error;
        platform::PassCurrentError([&](const platform::Exception& e) { passed = &e; });
    }
    EXPECT_EQ(passed, caught);
}

// One rule of line breaks, read three ways: LF CR is one break in a label,
// where the summary separates its lines with it, and two in the error box
// and in the balance file. CR LF, a lone CR and a lone LF are one everywhere.
struct SplitsLinesCase {
    const char* name;
    const char* text;
    std::vector<std::string> label;     // the lines a label shows
    std::vector<std::string> errorBox;  // the lines the error box shows
    std::vector<std::string> file;      // the lines of the file's list
};

// Prints the text instead of the name, so a failure shows the breaks as bytes: "a\x0A\x0Db". As a
// plain function it is preferred to the template in testsupport.
void PrintTo(const SplitsLinesCase& c, std::ostream* out) { testsupport::PrintRowText(c.text, out); }

// CR LF is paired first, so in CR LF CR the last CR is a break of its own even in a label. In LF
// LF CR a label takes the first LF alone and then the pair, two breaks, where the box and the file
// count three. At the end of a text, the file's last break closes a line without opening another,
// and an empty text gives the file no lines but the label and the box one empty line.
const SplitsLinesCase kSplitsLinesCases[] = {
    {"lf cr", "a\n\rb", {"a", "b"}, {"a", "", "b"}, {"a", "", "b"}},
    {"cr lf", "a\r\nb", {"a", "b"}, {"a", "b"}, {"a", "b"}},
    {"lone cr", "a\rb", {"a", "b"}, {"a", "b"}, {"a", "b"}},
    {"lone lf", "a\nb", {"a", "b"}, {"a", "b"}, {"a", "b"}},
    {"cr lf cr", "a\r\n\rb", {"a", "", "b"}, {"a", "", "b"}, {"a", "", "b"}},
    {"lf lf cr", "a\n\n\rb", {"a", "", "b"}, {"a", "", "", "b"}, {"a", "", "", "b"}},
    {"the summary's separators", "x \n\ry \n\rz", {"x ", "y ", "z"}, {"x ", "", "y ", "", "z"},
     {"x ", "", "y ", "", "z"}},
    {"lf cr at the end", "a\n\r", {"a", ""}, {"a", "", ""}, {"a", ""}},
    {"empty", "", {""}, {""}, {}},
};

class SplitsLines : public ::testing::TestWithParam<SplitsLinesCase> {};

TEST_P(SplitsLines, Case) {
    const SplitsLinesCase& c = GetParam();
    EXPECT_EQ(platform::DisplayLines(c.text), c.label) << "the label";
    const std::vector<std::string_view> box = platform::ErrorTextLines(c.text);
    EXPECT_EQ(std::vector<std::string>(box.begin(), box.end()), c.errorBox) << "the error box";
    // Must read breaks just as ErrorTextLines does, hence the same expected lines. No line here is
    // longer than two characters, far below the 100 passed in.
    EXPECT_EQ(platform::InShortLines(c.text, 100), c.errorBox) << "the long error box";
    platform::TStringList list;
    list.AddText(c.text);
    std::vector<std::string> file;
    for (int i = 0; i < list.Count(); ++i) file.emplace_back(list.Get(i));
    EXPECT_EQ(file, c.file) << "the file";
}

INSTANTIATE_TEST_SUITE_P(LineBreaks, SplitsLines, ::testing::ValuesIn(kSplitsLinesCases),
                         testsupport::RowName());

}  // namespace
