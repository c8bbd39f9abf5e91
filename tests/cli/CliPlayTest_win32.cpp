// quarnel-cli play starts the game's JVM inside its own process: on Windows that takes a Windows Java
// runtime (jvm.dll), which the build machine does not have. The play runs end to end on Linux
// (CliPlayTest_posix.cpp); here the case says why it does not run.
#include <gtest/gtest.h>

TEST(CliPlay, PlayStartsTheGameInItsOwnProcess) {
    GTEST_SKIP() << "needs a Windows Java runtime (jvm.dll) for the in-process JVM; none is installed here";
}
