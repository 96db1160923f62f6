#include "Unit1/Unit1.h"

using money::Amount;
using money::book;
using platform::Field;
using platform::Method;
using platform::TObject;

TForm1* Form1 = nullptr;

namespace {

const platform::TClassInfo& Published() {
    static const platform::TClassInfo info = {
        .fields = {
            Field("Edit2", &TForm1::Edit2),
            Field("Button1", &TForm1::Button1),
            Field("Button2", &TForm1::Button2),
            Field("Button3", &TForm1::Button3),
            Field("Button4", &TForm1::Button4),
            Field("Label1", &TForm1::Label1),
            Field("Edit1", &TForm1::Edit1),
            Field("Label2", &TForm1::Label2),
            Field("Label3", &TForm1::Label3),
        },
        .methods = {
            Method("FormCreate", &TForm1::FormCreate),
            Method("Button1Click", &TForm1::Button1Click),
            Method("Button2Click", &TForm1::Button2Click),
            Method("Button3Click", &TForm1::Button3Click),
            Method("Button4Click", &TForm1::Button4Click),
        },
    };
    return info;
}

using Operation = Amount (TForm1::*)(Amount, Amount);

// One press of a button: the amount typed in edit, applied to balance.
// A text that is not an amount stops it before anything changes; a save
// that is refused (another holds the file, or it changed and cannot be
// read) undoes it, on screen too.
void ChangeBalance(const platform::TEdit& edit, Amount& balance, Operation operation) {
    const Amount amount = money::TextToAmount(edit.Text());
    const money::Balances before = money::BalancesOf(book);
    balance = (Form1->*operation)(balance, amount);
    money::UpdateTotal(book);
    Form1->skriv();
    try {
        Form1->SaveMoney();
    } catch (...) {
        if (book.refused) {
            money::PutBack(book, before);
            Form1->skriv();
        }
        throw;
    }
}

}  // namespace

TForm1::TForm1() : TForm(Form1Design, Published()) {}

void TForm1::loadmoney() {
    money::LoadBook(book);
    Form1->skriv();
}

void TForm1::FormCreate(TObject*) { Form1->loadmoney(); }

Amount TForm1::plusa(Amount balance, Amount amount) { return money::plusa(balance, amount); }

Amount TForm1::minus(Amount balance, Amount amount) { return money::minus(balance, amount); }

void TForm1::skriv() { Label1->SetCaption(money::SummaryText(book)); }

// When the file had changed, the book now holds what the file holds, and
// the summary shows it.
void TForm1::SaveMoney() {
    if (money::SaveBook(book)) Form1->skriv();
}

void TForm1::Button1Click(TObject*) { ChangeBalance(*Edit1, book.cash, &TForm1::plusa); }

void TForm1::Button2Click(TObject*) { ChangeBalance(*Edit1, book.cash, &TForm1::minus); }

void TForm1::Button3Click(TObject*) { ChangeBalance(*Edit2, book.bank, &TForm1::plusa); }

void TForm1::Button4Click(TObject*) { ChangeBalance(*Edit2, book.bank, &TForm1::minus); }
