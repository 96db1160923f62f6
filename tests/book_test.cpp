// The book: the summary text, loading the balance file and saving it.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "money/Book.h"
#include "support/Rows.h"
#include "support/TestSupport.h"

namespace {

using money::Amount;
using money::Book;
using platform::EConvertError;
using platform::EFCreateError;
using platform::EFOpenError;
using platform::EStringListError;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Drives a Book through its whole round: LoadBook keeps the file's lines in moneylist and reads
// the first two as cash and bank, a test changes the balances as a press would, and SaveBook puts
// them back among the other lines. Results are compared byte for byte with what the file then
// holds, and after a refusal with what it held before. Tables of rows feed the parameterised
// tests, single tests cover the rest. The file name is relative, so a ScratchDir has to exist
// before anything is written, and its listing at the end shows whether a save left something
// behind.
const std::string kFile = money::kBalanceFileName;

// The summary as the bytes Windows-1252 gives it.
std::string SummaryBytes(Amount cash, Amount bank, Amount total) {
    // The total is set directly rather than through UpdateTotal, so a caller can pass one that is
    // not the sum of the other two.
    Book b;
    b.cash = cash;
    b.bank = bank;
    b.total = total;
    return testsupport::ToAnsi(money::SummaryText(b));
}

TEST(Summary, HasExactlyTheseBytes) {
    EXPECT_EQ(SummaryBytes(0, 0, 0),
              "du har 0kr och p\xE5 banken \n\r"
              "0kr i ett sammanlagt v\xE4rde av \n\r"
              "0kr");
    const std::string example = SummaryBytes(100, 250, 350);
    EXPECT_EQ(example,
              "du har 100kr och p\xE5 banken \n\r"
              "250kr i ett sammanlagt v\xE4rde av \n\r"
              "350kr");
    // 29 bytes for the first line with its break, 34 for the second and 5 for the last. The count
    // holds only in Windows-1252, where \xE5 and \xE4 are one byte each; in UTF-8 the text would
    // be 70 bytes.
    EXPECT_EQ(example.size(), 68u);
    // The widest amounts of either sign. The third is not the sum of the first two, which shows
    // that the summary prints the stored total and does not work it out.
    EXPECT_EQ(SummaryBytes(INT32_MAX, -50, INT32_MIN),
              "du har 2147483647kr och p\xE5 banken \n\r"
              "-50kr i ett sammanlagt v\xE4rde av \n\r"
              "-2147483648kr");
}

TEST(Summary, TotalFollowsBothBalancesWrapping) {
    Book b;
    b.cash = INT32_MAX;
    b.bank = 1;
    // 2147483647 + 1 comes round to -2147483648: the sum wraps and is neither capped nor reported
    // as an error.
    money::UpdateTotal(b);
    EXPECT_EQ(b.total, INT32_MIN);
}

// What a load of these bytes gives, and what the next save then does with
// the balances unchanged.
struct LoadCase {
    const char* name;
    std::string bytes;
    Amount cash = 0, bank = 0, total = 0;
    // Filled in for failed loads too: the lines are kept even when a balance among them cannot be
    // read. They hold the file's own bytes, not UTF-8.
    std::vector<std::string> lines = {};
    const std::type_info* loadError = nullptr;  // nullptr: the load succeeds
    std::string loadMessage = {};
    // For a successful load, the bytes the save writes; otherwise the save's
    // error, after which the file must still hold the original bytes.
    std::string saved = {};
    const std::type_info* saveError = nullptr;
    // Left empty where the text is not compared, as for EUnreadBalance, whose message the
    // UnreadBalance test checks in full.
    std::string saveMessage = {};
};

// Has to stand above kLoads, whose rows use it while they are being initialised: within one source
// file such objects are set up from top to bottom.
const std::string kConvert = " is not a valid integer value";

const LoadCase kLoads[] = {
    {.name = "crlf",
     .bytes = "100\r\n250\r\n",
     .cash = 100, .bank = 250, .total = 350, .lines = {"100", "250"},
     .saved = "100\r\n250\r\n"},
    {.name = "lone lf, no final break",
     .bytes = "100\n250",
     .cash = 100, .bank = 250, .total = 350, .lines = {"100", "250"},
     .saved = "100\r\n250\r\n"},
    {.name = "lone cr",
     .bytes = "100\r250\r",
     .cash = 100, .bank = 250, .total = 350, .lines = {"100", "250"},
     .saved = "100\r\n250\r\n"},
    {.name = "further lines carried",
     .bytes = "100\r\n250\nnote \t\xE5\r\rlast",
     .cash = 100, .bank = 250, .total = 350, .lines = {"100", "250", "note \t\xE5", "", "last"},
     .saved = "100\r\n250\r\nnote \t\xE5\r\n\r\nlast\r\n"},
    {.name = "further lines with mixed ends",
     .bytes = "100\r\n250\r\na\r\nb\nc\r\nd\r\n\re",
     .cash = 100, .bank = 250, .total = 350, .lines = {"100", "250", "a", "b", "c", "d", "", "e"},
     .saved = "100\r\n250\r\na\r\nb\r\nc\r\nd\r\n\r\ne\r\n"},
    {.name = "further lines after an empty one",
     .bytes = "100\r\n250\n\nx\r\n",
     .cash = 100, .bank = 250, .total = 350, .lines = {"100", "250", "", "x"},
     .saved = "100\r\n250\r\n\r\nx\r\n"},
    {.name = "negative and hex",
     .bytes = "-5\r\n$10\r\n",
     .cash = -5, .bank = 16, .total = 11, .lines = {"-5", "$10"},
     .saved = "-5\r\n16\r\n"},
    {.name = "leading spaces",
     .bytes = "  7\r\n 8",
     .cash = 7, .bank = 8, .total = 15, .lines = {"  7", " 8"},
     .saved = "7\r\n8\r\n"},
    {.name = "lf cr makes an empty line 2",
     .bytes = "100\n\r250",
     .cash = 100, .lines = {"100", "", "250"},
     .loadError = &typeid(EConvertError), .loadMessage = "''" + kConvert,
     .saveError = &typeid(money::EUnreadBalance)},
    {.name = "cr cr makes an empty line 2",
     .bytes = "100\r\r250",
     .cash = 100, .lines = {"100", "", "250"},
     .loadError = &typeid(EConvertError), .loadMessage = "''" + kConvert,
     .saveError = &typeid(money::EUnreadBalance)},
    {.name = "nul ends the text",
     .bytes = std::string("100\0\r\n250", 9),
     .cash = 100, .lines = {"100"},
     .loadError = &typeid(EStringListError), .loadMessage = "List index out of bounds (1)",
     .saveError = &typeid(EStringListError), .saveMessage = "List index out of bounds (1)"},
    {.name = "first byte nul",
     .bytes = std::string("\0" "100\r\n250", 9),
     .lines = {},
     .loadError = &typeid(EStringListError), .loadMessage = "List index out of bounds (0)",
     .saveError = &typeid(EStringListError), .saveMessage = "List index out of bounds (0)"},
    {.name = "empty",
     .bytes = "",
     .lines = {},
     .loadError = &typeid(EStringListError), .loadMessage = "List index out of bounds (0)",
     .saveError = &typeid(EStringListError), .saveMessage = "List index out of bounds (0)"},
    {.name = "one line only",
     .bytes = "100",
     .cash = 100, .lines = {"100"},
     .loadError = &typeid(EStringListError), .loadMessage = "List index out of bounds (1)",
     .saveError = &typeid(EStringListError), .saveMessage = "List index out of bounds (1)"},
    {.name = "byte-order mark",
     .bytes = "\xEF\xBB\xBF" "100\r\n250\r\n",
     .lines = {"\xEF\xBB\xBF" "100", "250"},
     .loadError = &typeid(EConvertError),
     .loadMessage = "'\xC3\xAF\xC2\xBB\xC2\xBF" "100'" + kConvert,
     .saveError = &typeid(money::EUnreadBalance)},
    {.name = "trailing space",
     .bytes = "42 \r\n5\r\n",
     .lines = {"42 ", "5"},
     .loadError = &typeid(EConvertError), .loadMessage = "'42 '" + kConvert,
     .saveError = &typeid(money::EUnreadBalance)},
    {.name = "line 2 in Windows-1252",
     .bytes = "1\r\nx\xE5\x80",
     .cash = 1, .lines = {"1", "x\xE5\x80"},
     .loadError = &typeid(EConvertError),
     .loadMessage = "'x\xC3\xA5\xE2\x82\xAC'" + kConvert,
     .saveError = &typeid(money::EUnreadBalance)},
    {.name = "one line, not an amount",
     .bytes = "abc",
     .lines = {"abc"},
     .loadError = &typeid(EConvertError), .loadMessage = "'abc'" + kConvert,
     .saveError = &typeid(EStringListError), .saveMessage = "List index out of bounds (1)"},
};

// Needs b.moneylist to be set, which the tests expect of LoadBook even when it throws.
std::vector<std::string> Lines(const Book& b) {
    std::vector<std::string> lines;
    for (int i = 0; i < b.moneylist->Count(); ++i) lines.emplace_back(b.moneylist->Get(i));
    return lines;
}


class LoadThenSave : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadThenSave, EachFixture) {
    const LoadCase& c = GetParam();
    ScratchDir dir;
    WriteFile(kFile, c.bytes);
    Book b;
    try {
        money::LoadBook(b);
        EXPECT_EQ(c.loadError, nullptr) << "the load succeeded";
    } catch (const platform::Exception& e) {
        // Stops the test here when no error was expected; going on would dereference a null
        // loadError on the next line.
        ASSERT_NE(c.loadError, nullptr) << e.Message;
        // The exception is caught by reference to its base, so typeid gives its actual class. The
        // match is exact: a class derived from the expected one would fail.
        EXPECT_EQ(typeid(e), *c.loadError);
        EXPECT_EQ(e.Message, c.loadMessage);
    }
    // Checked after a failed load as well, to pin down how far it got before it threw.
    EXPECT_EQ(b.cash, c.cash);
    EXPECT_EQ(b.bank, c.bank);
    EXPECT_EQ(b.total, c.total);
    ASSERT_NE(b.moneylist, nullptr);
    // The lines are listed from a load of their own: b is saved as the
    // program saves, with no line asked for but the balances.
    {
        Book listed;
        // The outcome of a load of these bytes has been checked on b above, so an error is dropped
        // here and only the lines it left behind are compared.
        try {
            money::LoadBook(listed);
        } catch (const platform::Exception&) {
        }
        EXPECT_EQ(Lines(listed), c.lines);
    }

    // Tried after a failed load too: a book that could not read its balances must not write over
    // the file.
    try {
        money::SaveBook(b);
        EXPECT_EQ(c.saveError, nullptr) << "the save succeeded";
        EXPECT_EQ(ReadFile(kFile), c.saved);
    } catch (const platform::Exception& e) {
        ASSERT_NE(c.saveError, nullptr) << e.Message;
        EXPECT_EQ(typeid(e), *c.saveError);
        if (!c.saveMessage.empty()) {
            EXPECT_EQ(e.Message, c.saveMessage);
        }
        EXPECT_EQ(ReadFile(kFile), c.bytes) << "the file changed";
    }
    // Holds for saved and refused rows alike: no temporary file stays beside the balance file.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

INSTANTIATE_TABLE(BalanceFile, LoadThenSave, kLoads);

TEST(BalanceFile, MissingFileIsNeitherReadNorCreated) {
    ScratchDir dir;
    Book b;
    try {
        money::LoadBook(b);
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message, "Cannot open file tovlek.txt");
    }
    ASSERT_NE(b.moneylist, nullptr);
    EXPECT_EQ(b.moneylist->Count(), 0);
    EXPECT_EQ(b.cash, 0);

    b.cash = 5;
    try {
        money::SaveBook(b);
        FAIL() << "no error";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message, "List index out of bounds (0)");
    }
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(BalanceFile, OneLineFileGetsLine1ReplacedInMemoryOnly) {
    ScratchDir dir;
    WriteFile(kFile, "100");
    Book b;
    EXPECT_THROW(money::LoadBook(b), EStringListError);
    b.cash = 42;
    EXPECT_THROW(money::SaveBook(b), EStringListError);
    EXPECT_EQ(b.moneylist->Get(0), "42");
    EXPECT_EQ(ReadFile(kFile), "100");
}

struct UnreadCase {
    const char* name;
    std::string bytes;
    // Counted from 1, as the message shows it to the user, unlike the index in "List index out of
    // bounds", which counts from 0.
    int line;  // the line that could not be read
};

class UnreadBalance : public testing::TestWithParam<UnreadCase> {};

TEST_P(UnreadBalance, IsNeverOverwritten) {
    const UnreadCase& c = GetParam();
    ScratchDir dir;
    WriteFile(kFile, c.bytes);
    Book b;
    EXPECT_THROW(money::LoadBook(b), EConvertError);
    // Both balances are now valid amounts, so the refusal can only come from the earlier failed
    // load. In the "bank" row even the cash that was read correctly is not saved.
    b.cash = 1;
    b.bank = 2;
    // Every save is refused, not just the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            money::SaveBook(b);
            FAIL() << "no error";
        } catch (const money::EUnreadBalance& e) {
            EXPECT_EQ(e.Message, "Rad " + std::to_string(c.line) +
                                     " i tovlek.txt kunde inte l\xC3\xA4sas n\xC3\xA4r programmet "
                                     "startade, s\xC3\xA5 saldona sparas inte: filen har inte "
                                     "\xC3\xA4ndrats");
        }
    }
    EXPECT_EQ(ReadFile(kFile), c.bytes);
    // The refused saves neither added lines to the list nor dropped any.
    EXPECT_EQ(b.moneylist->Count(), 2);
}

const UnreadCase kUnreadCases[] = {
    {"cash", "oops\r\n250\r\n", 1},
    {"bank", "100\r\n1.5\r\n", 2},
};

INSTANTIATE_TABLE(BalanceFile, UnreadBalance, kUnreadCases);

TEST(BalanceFile, SavesWhatChangedWithTheOtherLines) {
    ScratchDir dir;
    WriteFile(kFile, "100\r\n250\r\nrad tre\r\n");
    Book b;
    money::LoadBook(b);
    // 250 - 300 gives -50: a balance may go below zero and is saved with its sign.
    b.bank = money::minus(b.bank, 300);
    money::UpdateTotal(b);
    money::SaveBook(b);
    EXPECT_EQ(ReadFile(kFile), "100\r\n-50\r\nrad tre\r\n");
    b.cash = money::plusa(b.cash, -1);
    money::SaveBook(b);
    EXPECT_EQ(ReadFile(kFile), "99\r\n-50\r\nrad tre\r\n");
    // Still 100 - 50 from the UpdateTotal above. The second press took cash to 99 without calling
    // it, and this save did not work the total out again.
    EXPECT_EQ(b.total, 50);
}

// The file changed between the load and a press (cash + 5): by another
// instance's save, by an editor, or into something that cannot be read.
struct ChangedCase {
    const char* name;
    // Run after the book's own first save, so it is the last thing to touch the file before the
    // press.
    std::function<void()> change;
    std::string saved;        // the file after the press
    // After a refusal these differ from the file: the press stays in the book, cash 105, while the
    // file keeps what the change put there.
    Amount cash, bank;        // what the book then holds and shows
    std::string error;        // the refusal's message, or empty
};

// GoogleTest finds this through the argument's type and prints the row's name in place of its raw
// bytes.
void PrintTo(const ChangedCase& c, std::ostream* out) { *out << c.name; }

// An editor that saves through a new file renamed over the old one.
void EditorSaves(const std::string& bytes) {
    WriteFile(kFile + ".ny", bytes);
    // The new file lies in the same folder, so the rename swaps it in whole, and the name then
    // leads to a different inode.
    std::filesystem::rename(kFile + ".ny", kFile);
}

const std::string kLoaded = "100\r\n250\r\nrad tre\r\n";

// A press is saved as a difference, not as the book's own figure: 5 is added to the cash the file
// holds now, and the bank balance, not pressed, is taken over from the file. With 2147483647 in
// the file the sum wraps to -2147483644. A file that is gone is written anew from the book's
// lines. One whose balances cannot be read is left as it is.
const std::vector<ChangedCase> kChangedCases = {
    {"unchanged", [] {}, "105\r\n250\r\nrad tre\r\n", 105, 250, ""},
    {"another instance's press",
     [] {
         Book other;
         money::LoadBook(other);
         other.bank = money::plusa(other.bank, 1);
         money::SaveBook(other);
     },
     "105\r\n251\r\nrad tre\r\n", 105, 251, ""},
    {"an editor's note", [] { EditorSaves("100\r\n250\r\nrad tre\r\nanteckning\r\n"); },
     "105\r\n250\r\nrad tre\r\nanteckning\r\n", 105, 250, ""},
    {"an editor's bank balance", [] { EditorSaves("100\r\n900\r\nrad tre\r\n"); },
     "105\r\n900\r\nrad tre\r\n", 105, 900, ""},
    {"an editor's cash balance, wrapping", [] { EditorSaves("2147483647\r\n250\r\n"); },
     "-2147483644\r\n250\r\n", -2147483644, 250, ""},
    {"written over in place, the same length",
     [] { testsupport::OverwriteFile(kFile, "100\r\n250\r\nRAD TRE\r\n"); },
     "105\r\n250\r\nRAD TRE\r\n", 105, 250, ""},
    {"gone", [] { std::filesystem::remove(kFile); }, "105\r\n250\r\nrad tre\r\n", 105, 250, ""},
    {"a balance that is not an amount", [] { EditorSaves("100\r\nabc\r\nrad tre\r\n"); },
     "100\r\nabc\r\nrad tre\r\n", 105, 250, "'abc' is not a valid integer value"},
    {"a balance line missing", [] { EditorSaves("100\r\n"); }, "100\r\n", 105, 250,
     "List index out of bounds (1)"},
    {"emptied", [] { EditorSaves(""); }, "", 105, 250, "List index out of bounds (0)"},
};

class ChangedFile : public testing::TestWithParam<ChangedCase> {};

TEST_P(ChangedFile, GetsThePressOnWhatItHolds) {
    const ChangedCase& c = GetParam();
    ScratchDir dir;
    WriteFile(kFile, kLoaded);
    Book b;
    money::LoadBook(b);
    // A first press, so that the file was last written by this book.
    b.cash = money::plusa(b.cash, 0);
    money::SaveBook(b);
    ASSERT_EQ(ReadFile(kFile), kLoaded);
    c.change();
    b.cash = money::plusa(b.cash, 5);
    money::UpdateTotal(b);
    std::string error;
    try {
        money::SaveBook(b);
    } catch (const platform::Exception& e) {
        error = e.Message;
    }
    EXPECT_EQ(error, c.error);
    // The flag has to agree with the exception: set when the save threw, clear when it went
    // through.
    EXPECT_EQ(b.refused, !c.error.empty());
    EXPECT_EQ(ReadFile(kFile), c.saved);
    EXPECT_EQ(b.cash, c.cash);
    EXPECT_EQ(b.bank, c.bank);
    // Worked out from the balances the book ends with, so a bank balance taken over from the file
    // must have reached the total too: 105 + 900 gives 1005.
    EXPECT_EQ(b.total, money::plusa(c.cash, c.bank));
    if (!c.error.empty()) return;
    // The book now holds what the file holds: the next press goes on from it.
    b.bank = money::minus(b.bank, 1);
    money::SaveBook(b);
    // Everything after the second line feed. In "105\r\n251\r\nrad tre\r\n" these stand at 4 and
    // 9, so the rest begins at 10 with "rad tre". With only two lines the start equals the length,
    // which substr allows and answers with an empty string.
    const std::string further = c.saved.substr(c.saved.find('\n', c.saved.find('\n') + 1) + 1);
    EXPECT_EQ(ReadFile(kFile), money::AmountToText(c.cash) + "\r\n" +
                                   money::AmountToText(money::minus(c.bank, 1)) + "\r\n" + further);
}

INSTANTIATE_TEST_SUITE_P(BalanceFile, ChangedFile, testing::ValuesIn(kChangedCases), testsupport::RowName());

TEST(BalanceFile, DirectoryOfThatNameCannotBeOpenedOrReplaced) {
    ScratchDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(kFile));
    Book b;
    EXPECT_THROW(money::LoadBook(b), EFOpenError);
    // The failed load left the list empty. With two lines in it the save gets past the list index
    // error and as far as the file, which is the step under test.
    b.moneylist->Add("1");
    b.moneylist->Add("2");
    try {
        money::SaveBook(b);
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message, "Cannot create file tovlek.txt");
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

}  // namespace
