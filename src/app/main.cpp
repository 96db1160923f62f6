// Tovlek: what you have in cash and in the bank, kept in tovlek.txt.
#include "Unit1/Unit1.h"
#include "app/Shell.h"

using platform::Application;

int main() {
    platform::TApplication application;
    app::StartShell(application);
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const platform::Exception& error) {
        // Only a design that does not match its window class gets here.
        Application->ShowException(error);
        return 1;
    }
    return 0;
}
