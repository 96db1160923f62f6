// The balances, the summary of them, and the balance file that keeps them
// from one run to the next.
#pragma once

#include <memory>

#include "money/Amount.h"
#include "platform/Classes.h"

namespace money {

// The balance file, in the current directory: line 1 cash, line 2 bank,
// further lines carried along unchanged.
inline constexpr const char* kBalanceFileName = "tovlek.txt";

struct Book {
    Amount cash = 0;   // the money the user holds
    Amount bank = 0;   // the money in the bank
    Amount total = 0;  // bank + cash, set only by UpdateTotal

    // The balance file's lines, created by LoadBook before the file is opened
    // and kept for the rest of the run.
    std::unique_ptr<platform::TStringList> moneylist;

    // The line (1 or 2) whose balance the load could not read although the
    // file had it (or may have had it, when the file could not be read
    // whole), or 0. While set, saving would overwrite a stored balance
    // with 0, so SaveBook refuses.
    int unreadLine = 0;

    // The file as this book last read or wrote it: its stamp, and the
    // balances it then held. A save that finds the file changed since adds
    // to the file's balances what this book's differ from these.
    platform::FileStamp stamp;
    Amount fileCash = 0;
    Amount fileBank = 0;
    // The balances of a save whose write failed, which the file may hold
    // all the same (the new content was in place but not flushed, or was
    // written over the old part of the way): a balance the file is then
    // found to hold is taken as this book's own, not added again.
    bool maybeSaved = false;
    Amount maybeCash = 0;
    Amount maybeBank = 0;

    // Whether the last save was refused with nothing changed anywhere: the
    // file was held by another instance or program, or it had changed and a
    // balance in it could not be read. The change being saved is then to be
    // undone.
    bool refused = false;
};

// The balances as a press found them, to put back when its save is refused.
struct Balances {
    Amount cash = 0;
    Amount bank = 0;
    Amount total = 0;
};
Balances BalancesOf(const Book& book);
void PutBack(Book& book, const Balances& balances);

// The program's one book.
extern Book book;

// total := bank + cash, wrapping around.
void UpdateTotal(Book& book);

// The three-line summary: "du har <cash>kr och på banken ", LF CR,
// "<bank>kr i ett sammanlagt värde av ", LF CR, "<total>kr".
String SummaryText(const Book& book);

// Creates the book's line list, fills it from the balance file, then sets
// cash from line 1, bank from line 2 and total. Stops at the first failure,
// keeping what was set before it: EFOpenError, EReadError, EStringListError
// (a missing line), EConvertError (a line that is not an Amount), or any
// other error, such as running out of memory. Every failure after the open
// that leaves a stored balance unread sets unreadLine.
void LoadBook(Book& book, const char* fileName = kBalanceFileName);

// Puts cash and bank into lines 1 and 2 and replaces the balance file with
// all lines. EStringListError when the load left fewer than two lines (the
// file is then never touched), EUnreadBalance when a stored balance was not
// read, EFCreateError or EWriteError when the file cannot be replaced, which
// then keeps its old content.
//
// When the file changed since this book last read or wrote it (another
// instance, an editor), it is read again under the save's lock, and each of
// its balances gets what this book's differ from the ones last read or
// written; its further lines are kept. The book then holds what the file
// holds, and true is returned when its balances changed with it. A balance in it that is not an amount (or a
// line missing) is refused with the load's error, and the file is left as
// it was; so is a file that another holds (EFileBusy). Both set refused.
bool SaveBook(Book& book, const char* fileName = kBalanceFileName);

// A save refused because a balance in the file was never read, so writing
// would lose it.
class EUnreadBalance : public platform::Exception {
public:
    EUnreadBalance(int line, const char* fileName);
};

}  // namespace money
