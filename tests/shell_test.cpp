// The shell's rules: the application title and the error box's text.
#include <gtest/gtest.h>

#include "app/Shell.h"

namespace {

TEST(ApplicationTitle, ComesFromTheExecutableName) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"C:\\Dir\\MONEY.EXE", "Money"},
        {"C:\\Dir\\money.exe", "money"},
        {"C:\\Dir\\Money.Book.exe", "Money"},
        {"C:\\Dir\\ABC", "Abc"},
        {"/usr/bin/tovlek", "tovlek"},
        {"/opt/My.Dir/TOVLEK", "Tovlek"},     // a dot in a folder name is no extension
        {"/home/u/bin\\X.Y/SALDO.bin", "Saldo"},
        {"/opt/\xC3\x85RSBOK\xC3\x84", "\xC3\x85rsbok\xC3\xA4"},  // ÅRSBOKÄ: the first letter keeps its case
        {"plain", "plain"},
        {"/x/.hidden", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::ApplicationTitle(c.path), c.title) << c.path;
    }
}

TEST(ErrorBoxText, AddsAFinalDotAfterCharactersAboveDot) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"'12a' is not a valid integer value", "'12a' is not a valid integer value."},
        {"Cannot open file tovlek.txt", "Cannot open file tovlek.txt."},
        {"List index out of bounds (0)", "List index out of bounds (0)"},
        {"Stream write error", "Stream write error."},
        {"Already a sentence.", "Already a sentence."},
        {"", ""},
        {"A question?", "A question?."},
        {"ends 7", "ends 7."},
        {"ends:", "ends:."},
        {"ends '", "ends '"},
        {"ends !", "ends !"},
        {"ends -", "ends -"},
        {"ends /", "ends /."},
        {"ends \xC3\xA5", "ends \xC3\xA5."},
        {"ends\n", "ends\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::ErrorBoxText(c.message), c.shown) << c.message;
    }
}

}  // namespace
