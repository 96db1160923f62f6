// Runs window tests on Qt's offscreen platform, with one application object
// and the shell's error display, as the program has.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "app/Shell.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    platform::TApplication application;
    app::StartShell(application);
    return RUN_ALL_TESTS();
}
