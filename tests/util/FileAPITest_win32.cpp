// What only Windows has: UTF-16 names at the system's boundary (Cyrillic folders and files), share modes,
// the hidden attribute, the shell's delete and the process environment of the system.
#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

class WindowsFilesTest : public ::testing::Test {
protected:
    TTempDir Temp;
    // Members are initialised in the order of declaration, so Base must stay below Temp, whose
    // path it reads.
    std::string Base = UTF8FromPath(Temp.Path());
};

TEST_F(WindowsFilesTest, CyrillicFoldersAndFilesRoundTrip) {
    const std::string Folder = Base + "\\Игры\\Мой клиент";
    EXPECT_TRUE(CreateDirectoryChain(Folder + "\\"));
    const std::string File = Folder + "\\мод ёлка.jar";
    {
        // The block ends the handle's life before the file is looked up again: while held without
        // sharing, it would count as absent.
        const TFileHandle Handle = OpenFileHandle(File, FILE_DISPOSITION_CREATE_NEW, FILE_ACCESS_WRITE, FILE_SHARING_NONE, false);
        ASSERT_TRUE(Handle.Valid());
        EXPECT_TRUE(WriteExact(Handle, "12345", 5));
    }
    // The system sees the same name in its wide form.
    EXPECT_NE(GetFileAttributesW(WideFromUTF8(File).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(FileExistsByOpen(File));
    EXPECT_EQ(GetFileSizeByName(File), 5);
    TBytes Data;
    ASSERT_TRUE(ReadWholeFile(File, Data));
    EXPECT_EQ(TextOf(Data), "12345");

    std::vector<std::string> Listed;
    // The upper-case pattern must find the lower-case suffix, one folder further down.
    ListFilesToList(Base + "\\Игры", "*.JAR", Listed, true);
    EXPECT_EQ(Listed, std::vector<std::string>{File});
    std::vector<TFolderEntry> Entries;
    // Only the direct entries are returned: the client folder, without the file inside it and
    // without "." or "..".
    ASSERT_TRUE(ListFolderEntries(Base + "\\Игры", Entries));
    ASSERT_EQ(Entries.size(), 1u);
    EXPECT_EQ(Entries[0].Name, "Мой клиент");
    EXPECT_TRUE(Entries[0].IsFolder);

    EXPECT_TRUE(ShellDelete(Folder + "\\*.jar", true));
    EXPECT_FALSE(FileExistsByOpen(File));
    EXPECT_TRUE(ShellDelete(Base + "\\Игры", true));
    EXPECT_EQ(GetFileAttributesW(WideFromUTF8(Base + "\\Игры").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(ShellDelete(Base + "\\Игры", true));  // gone: nothing named is there
    EXPECT_TRUE(ShellDelete(Base + "\\*.none", true)); // a wildcard that matches nothing
}

TEST_F(WindowsFilesTest, AFileHeldWithoutReadSharingCountsAsAbsent) {
    const std::string File = Base + "\\занят.txt";
    // Holder stays open until the test ends, and that alone makes the existing file look absent
    // below.
    const TFileHandle Holder = OpenFileHandle(File, FILE_DISPOSITION_CREATE_NEW, FILE_ACCESS_WRITE, FILE_SHARING_NONE, false);
    ASSERT_TRUE(Holder.Valid());
    EXPECT_FALSE(FileExistsByOpen(File));
    EXPECT_EQ(GetFileSizeByName(File), -1);
    EXPECT_FALSE(FileExistsByOpen(Base)); // a folder counts as absent too
}

TEST_F(WindowsFilesTest, HiddenSubfoldersAreNotEnteredButHiddenFilesAreListed) {
    Temp.Write("visible/a.jar", "a");
    Temp.Write("secret/b.jar", "b");
    Temp.Write("c.jar", "c");
    // Hidden is a file attribute here, not a leading dot as in the names of the portable listing
    // test.
    ASSERT_TRUE(SetFileAttributesW(WideFromUTF8(Base + "\\secret").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(WideFromUTF8(Base + "\\c.jar").c_str(), FILE_ATTRIBUTE_HIDDEN));
    std::string Listed;
    ListFilesToString(Base, "*.jar", ";", Listed, true);
    // secret\b.jar is missing because its folder is not entered, and c.jar follows the subfolder's
    // file.
    EXPECT_EQ(Listed, Base + "\\visible\\a.jar;" + Base + "\\c.jar;");
}

TEST_F(WindowsFilesTest, EnvironmentVariablesHoldUTF8AndEmptyValues) {
    EXPECT_EQ(SetProcessEnvironmentVariable("QUARNEL_ТЕСТ", "значение"), 0);
    std::string Value;
    EXPECT_TRUE(GetProcessEnvironmentVariable("QUARNEL_ТЕСТ", Value));
    EXPECT_EQ(Value, "значение");
    // The C runtime's _putenv removes a variable that is given an empty value; this helper must
    // keep it, so that the lookup below still succeeds.
    EXPECT_EQ(SetProcessEnvironmentVariable("QUARNEL_ТЕСТ", ""), 0);
    EXPECT_TRUE(GetProcessEnvironmentVariable("QUARNEL_ТЕСТ", Value)); // set, and empty
    EXPECT_EQ(Value, "");
    // The return value is what separates an unset variable from an empty one.
    EXPECT_FALSE(GetProcessEnvironmentVariable("QUARNEL_NEVER_SET", Value));
    // '=' separates name from value in the environment, so it cannot be part of a name.
    EXPECT_NE(SetProcessEnvironmentVariable("A=B", "x"), 0);
}
