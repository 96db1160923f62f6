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

// Converts line index of the list. The line is converted from its bytes;
// only the error's message holds a copy of it.
Amount ReadBalanceLine(const platform::TStringList& lines, int index) {
    const std::string_view bytes = lines.Get(index);
    Amount value = 0;
    if (!TryTextToAmount(bytes, value)) throw NotAnAmountInAnsi(bytes);
    return value;
}

}  // namespace

void LoadBook(Book& b, const char* fileName) {
    b.moneylist = std::make_unique<platform::TStringList>();
    try {
        b.moneylist->LoadFromFile(fileName);
    } catch (const platform::EFOpenError&) {
        throw;  // nothing was read: the list stays empty, and no save can write
    } catch (...) {
        // The file was opened but not read whole: its balances are unknown.
        b.unreadLine = 1;
        throw;
    }
    // Any failure from here on leaves the balance of that line unread. With
    // both lines in the file a save would write 0 over it, so it is marked;
    // with fewer, every save fails at the missing line anyway.
    const platform::TStringList& lines = *b.moneylist;
    int line = 1;
    try {
        b.cash = ReadBalanceLine(lines, 0);
        line = 2;
        b.bank = ReadBalanceLine(lines, 1);
    } catch (...) {
        if (lines.Count() >= 2) b.unreadLine = line;
        throw;
    }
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
