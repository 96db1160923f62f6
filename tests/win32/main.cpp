// The Windows test executable: GoogleTest, or, when started with --child,
// one of the other programs that the tests need beside themselves.
#include <gtest/gtest.h>

#include "WinSupport.h"

int main(int argc, char** argv) {
    const int child = testsupport::RunChildRole(argc, argv);
    if (child >= 0) return child;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
