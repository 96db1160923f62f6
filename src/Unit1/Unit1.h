// The main window: the summary of the balances, and for cash and for the
// bank an amount box with a deposit and a withdraw button.
#pragma once

#include "money/Book.h"
#include "platform/Forms.h"

class TForm1 : public platform::TForm {
public:
    TForm1();

    platform::TEdit* Edit2 = nullptr;
    platform::TButton* Button1 = nullptr;
    platform::TButton* Button2 = nullptr;
    platform::TButton* Button3 = nullptr;
    platform::TButton* Button4 = nullptr;
    platform::TLabel* Label1 = nullptr;
    platform::TEdit* Edit1 = nullptr;
    platform::TLabel* Label2 = nullptr;
    platform::TLabel* Label3 = nullptr;

    void loadmoney();
    void FormCreate(platform::TObject* Sender);
    void Button1Click(platform::TObject* Sender);
    money::Amount plusa(money::Amount balance, money::Amount amount);
    money::Amount minus(money::Amount balance, money::Amount amount);
    void skriv();
    void SaveMoney();
    void Button2Click(platform::TObject* Sender);
    void Button3Click(platform::TObject* Sender);
    void Button4Click(platform::TObject* Sender);
};

// The one main window; set before it is built.
extern TForm1* Form1;

// How the window looks: its settings and its controls.
extern const platform::FormDesign Form1Design;
