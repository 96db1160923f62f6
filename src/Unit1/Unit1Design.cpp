// The main window's design: everything about how it looks, as data.
#include "Unit1/Unit1.h"

using platform::ControlKind;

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
        // kind, name, left, top, width, height, text, tab order, click, names
        {ControlKind::Label, "Label1", 16, 8, 0, 0, "tovlek"},
        {ControlKind::Label, "Label2", 16, 128, 0, 13, "Bank:", -1, nullptr, "Edit2"},
        {ControlKind::Label, "Label3", 16, 48, 0, 13, "Tovlek:", -1, nullptr, "Edit1"},
        {ControlKind::Edit, "Edit1", 16, 64, 121, 21, "", 0},
        {ControlKind::Edit, "Edit2", 16, 144, 121, 21, "", 1},
        {ControlKind::Button, "Button1", 16, 96, 49, 25, "sätt in", 2, "Button1Click"},
        {ControlKind::Button, "Button2", 72, 96, 41, 25, "Ta ut", 3, "Button2Click"},
        {ControlKind::Button, "Button3", 16, 176, 49, 25, "Sätt in", 4, "Button3Click"},
        {ControlKind::Button, "Button4", 72, 176, 41, 25, "ta ut", 5, "Button4Click"},
    },
    .textHeight = 13,
};
