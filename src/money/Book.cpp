#include "money/Book.h"

#include <optional>

namespace money {

Book book;

void UpdateTotal(Book& b) { b.total = plusa(b.bank, b.cash); }

Balances BalancesOf(const Book& b) { return {b.cash, b.bank, b.total}; }

void PutBack(Book& b, const Balances& balances) {
    b.cash = balances.cash;
    b.bank = balances.bank;
    b.total = balances.total;
}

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

// Writes lines to the stream; a write that fails may have left them in the
// file all the same, which the book remembers.
void Commit(Book& b, const platform::TStringList& lines, platform::TFileStream& stream, Amount cash,
            Amount bank) {
    try {
        lines.SaveToStream(stream);
    } catch (const platform::EWriteError&) {
        b.maybeSaved = true;
        b.maybeCash = cash;
        b.maybeBank = bank;
        throw;
    }
    b.maybeSaved = false;
}

}  // namespace

void LoadBook(Book& b, const char* fileName) {
    b.moneylist = std::make_unique<platform::TStringList>();
    try {
        platform::TFileStream stream(fileName, platform::FileMode::OpenRead);
        b.moneylist->LoadFromStream(stream);
        b.stamp = stream.Stamp();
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
    b.fileCash = b.cash;
    b.fileBank = b.bank;
    UpdateTotal(b);
}

bool SaveBook(Book& b, const char* fileName) {
    b.refused = false;
    if (!b.moneylist) b.moneylist = std::make_unique<platform::TStringList>();
    if (b.unreadLine != 0) throw EUnreadBalance(b.unreadLine, fileName);
    b.moneylist->Put(0, AmountToText(b.cash));
    b.moneylist->Put(1, AmountToText(b.bank));
    std::optional<platform::TFileStream> stream;
    try {
        stream.emplace(fileName, platform::FileMode::Create);
    } catch (const platform::EFileBusy&) {
        b.refused = true;
        throw;
    }
    if (!stream->ChangedSince(b.stamp)) {
        Commit(b, *b.moneylist, *stream, b.cash, b.bank);
        b.fileCash = b.cash;
        b.fileBank = b.bank;
        b.stamp = stream->Stamp();
        return false;
    }
    // Changed since: what the file holds now, read under the same lock.
    auto lines = std::make_unique<platform::TStringList>();
    lines->AddText(stream->ReadAll());
    Amount cash = 0;
    Amount bank = 0;
    try {
        cash = ReadBalanceLine(*lines, 0);
        bank = ReadBalanceLine(*lines, 1);
    } catch (...) {
        b.refused = true;
        throw;
    }
    if (b.maybeSaved) {
        if (cash == b.maybeCash) b.fileCash = cash;
        if (bank == b.maybeBank) b.fileBank = bank;
    }
    // Wrapping, as every change of a balance: the file's balance plus this
    // book's change since it last read or wrote the file.
    cash = plusa(cash, minus(b.cash, b.fileCash));
    bank = plusa(bank, minus(b.bank, b.fileBank));
    lines->Put(0, AmountToText(cash));
    lines->Put(1, AmountToText(bank));
    Commit(b, *lines, *stream, cash, bank);
    b.moneylist = std::move(lines);
    const bool changed = cash != b.cash || bank != b.bank;
    if (changed) {
        b.cash = cash;
        b.bank = bank;
        UpdateTotal(b);
    }
    b.fileCash = cash;
    b.fileBank = bank;
    b.stamp = stream->Stamp();
    return changed;
}

EUnreadBalance::EUnreadBalance(int line, const char* fileName)
    : Exception("Rad " + std::to_string(line) + " i " + fileName +
                " kunde inte läsas när programmet startade, så saldona sparas inte: "
                "filen har inte ändrats") {}

}  // namespace money
