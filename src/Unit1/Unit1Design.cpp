// The main window's design: everything about how it looks, as data.
#include "Unit1/Unit1.h"

using platform::ControlKind;

// The header's extern declaration gives this constant external linkage, which lets Unit1.cpp hand
// it to the form's constructor. Control names and handler names are plain strings that pair with
// the tables in Published() there, so a rename has to be made in both places. Edit1 with Button1
// and Button2 changes the cash, Edit2 with Button3 and Button4 the bank. Tab order visits both
// edit boxes (0 and 1) before the buttons (2 to 5). Label1's text is only a start value:
// FormCreate loads the book and skriv replaces it with the summary.
const platform::FormDesign Form1Design = {
    .name = "Form1",
    .caption = "Tovlek v2.00",
    .left = 486,
    .top = 134,
    .width = 243,
    .height = 243,
    .font = {.name = "MS Sans Serif", .height = 11},
    .pixelsPerInch = 96,
    .onCreate = "FormCreate",
    .controls = {
        {.kind = ControlKind::Label, .name = "Label1",
         .left = 16, .top = 8, .width = 0, .height = 0, .text = "tovlek"},
        {.kind = ControlKind::Label, .name = "Label2",
         .left = 16, .top = 128, .width = 0, .height = 13, .text = "Bank:",
         .focusControl = "Edit2"},
        {.kind = ControlKind::Label, .name = "Label3",
         .left = 16, .top = 48, .width = 0, .height = 13, .text = "Tovlek:",
         .focusControl = "Edit1"},
        {.kind = ControlKind::Edit, .name = "Edit1",
         .left = 16, .top = 64, .width = 121, .height = 21, .text = "", .tabOrder = 0},
        {.kind = ControlKind::Edit, .name = "Edit2",
         .left = 16, .top = 144, .width = 121, .height = 21, .text = "", .tabOrder = 1},
        {.kind = ControlKind::Button, .name = "Button1",
         .left = 16, .top = 96, .width = 49, .height = 25, .text = "sätt in", .tabOrder = 2,
         .onClick = "Button1Click"},
        {.kind = ControlKind::Button, .name = "Button2",
         .left = 72, .top = 96, .width = 41, .height = 25, .text = "Ta ut", .tabOrder = 3,
         .onClick = "Button2Click"},
        {.kind = ControlKind::Button, .name = "Button3",
         .left = 16, .top = 176, .width = 49, .height = 25, .text = "Sätt in", .tabOrder = 4,
         .onClick = "Button3Click"},
        {.kind = ControlKind::Button, .name = "Button4",
         .left = 72, .top = 176, .width = 41, .height = 25, .text = "ta ut", .tabOrder = 5,
         .onClick = "Button4Click"},
    },
    .textHeight = 13,
};
