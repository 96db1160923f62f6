#include "money/Book.h"

namespace money {

Book book;

void UpdateTotal(Book& b) { b.total = plusa(b.bank, b.cash); }

String SummaryText(const Book& b) {
    constexpr const char* kLineBreak = "\n\r";
    return "du har " + AmountToText(b.cash) + "kr och på banken " + kLineBreak +
           AmountToText(b.bank) + "kr i ett sammanlagt värde av " + kLineBreak +
           AmountToText(b.total) + "kr";
}

namespace {

// Converts line index of the list; when the list holds both balance lines
// and this one fails, the book remembers it as unread.
Amount ReadBalanceLine(Book& b, int index) {
    const platform::TStringList& lines = *b.moneylist;
    // Lines are bytes in Windows-1252; an error message shows them so.
    const String text = platform::AnsiToString(lines.Get(index));
    try {
        return TextToAmount(text);
    } catch (const platform::EConvertError&) {
        if (lines.Count() >= 2) b.unreadLine = index + 1;
        throw;
    }
}

}  // namespace

void LoadBook(Book& b, const char* fileName) {
    b.moneylist = std::make_unique<platform::TStringList>();
    b.moneylist->LoadFromFile(fileName);
    b.cash = ReadBalanceLine(b, 0);
    b.bank = ReadBalanceLine(b, 1);
    UpdateTotal(b);
}

void SaveBook(Book& b, const char* fileName) {
    if (!b.moneylist) b.moneylist = std::make_unique<platform::TStringList>();
    if (b.unreadLine != 0) throw EUnreadBalance(b.unreadLine, fileName);
    b.moneylist->Put(0, AmountToText(b.cash));
    b.moneylist->Put(1, AmountToText(b.bank));
    b.moneylist->SaveToFile(fileName);
}

EUnreadBalance::EUnreadBalance(int line, const char* fileName)
    : Exception("Rad " + std::to_string(line) + " i " + fileName +
                " kunde inte läsas när programmet startade, så saldona sparas inte: "
                "filen har inte ändrats") {}

}  // namespace money
