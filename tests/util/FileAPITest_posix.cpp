// File and process helpers where the system's own kinds of files and its environment are POSIX ones: named
// pipes, HOME, an executable without a suffix.
#include "util/FileAPI.h"

#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(FileExistsByOpenTest, OnlyRegularFilesExist) {
    TTempDir Temp;
    Temp.Write("file", "data");
    fs::create_directory(Temp.Path() / "folder");
    ASSERT_EQ(::mkfifo((Temp.Path() / "pipe").c_str(), 0600), 0);
    fs::create_symlink(Temp.Path() / "file", Temp.Path() / "link");
    EXPECT_TRUE(FileExistsByOpen(Temp.Str() + "/file"));
    EXPECT_TRUE(FileExistsByOpen(Temp.Str() + "/link"));
    EXPECT_FALSE(FileExistsByOpen(Temp.Str() + "/folder"));
    EXPECT_FALSE(FileExistsByOpen(Temp.Str() + "/pipe")); // and the open does not wait for a writer
    EXPECT_FALSE(FileExistsByOpen(Temp.Str() + "/missing"));
    EXPECT_EQ(GetFileSizeByName(Temp.Str() + "/folder"), -1);
}

TEST(ProcessTest, EnvironmentFoldersAndExecutable) {
    ASSERT_EQ(SetProcessEnvironmentVariable("QUARNEL_TEST_EMPTY", ""), 0);
    const char* Value = std::getenv("QUARNEL_TEST_EMPTY");
    ASSERT_NE(Value, nullptr); // set to an empty value, not removed
    EXPECT_STREQ(Value, "");
    EXPECT_EQ(SetProcessEnvironmentVariable("QUARNEL_TEST_EMPTY", "v"), 0);
    EXPECT_STREQ(std::getenv("QUARNEL_TEST_EMPTY"), "v");
    EXPECT_NE(SetProcessEnvironmentVariable("A=B", "v"), 0);
    ::unsetenv("QUARNEL_TEST_EMPTY");

    if (const char* Home = std::getenv("HOME")) {
        EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), Home);
    }
    EXPECT_EQ(GetSpecialFolderPath(0x7FFF), "");

    const std::string Executable = GetExecutablePath();
    EXPECT_EQ(fs::path(Executable).filename(), "test_util");
    EXPECT_TRUE(fs::is_regular_file(Executable));
}
