// File helpers against real files in a temporary folder.
#include "util/FileAPI.h"

#include "support/TestPaths.h"
#include "support/SymbolicLinks.h"
#include "support/UnderWine.h"
#include "util/StringsAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// One path with the result expected from each of the three splitting helpers.
struct PartsCase {
    const char* Path;
    const char* WithDelimiter;
    const char* Directory;
    const char* Name;
};
class PathPartsTest : public ::testing::TestWithParam<PartsCase> {};
// Without a delimiter all three helpers return the whole input. ExtractDirectory also returns the
// whole path when the only delimiter comes first ("/file" gives "/file", not "/"), so its result
// is not proof that the path had a folder part.
TEST_P(PathPartsTest, SplitsAtTheLastDelimiterOfEitherKind) {
    EXPECT_EQ(ExtractPathWithDelimiter(GetParam().Path), GetParam().WithDelimiter);
    EXPECT_EQ(ExtractDirectory(GetParam().Path), GetParam().Directory);
    EXPECT_EQ(ExtractNamePart(GetParam().Path), GetParam().Name);
}
INSTANTIATE_TEST_SUITE_P(Edges, PathPartsTest,
                         ::testing::Values(PartsCase{"file.txt", "file.txt", "file.txt", "file.txt"}, // no delimiter
                                           PartsCase{"/file", "/", "/file", "file"}, // delimiter is the first character
                                           PartsCase{"\\file", "\\", "\\file", "file"},
                                           PartsCase{"a/b\\c", "a/b\\", "a/b", "c"}, // whichever comes last
                                           PartsCase{"a\\b/c", "a\\b/", "a\\b", "c"}, PartsCase{"dir/", "dir/", "dir", ""},
                                           PartsCase{"libraries/*.jar", "libraries/", "libraries", "*.jar"},
                                           PartsCase{"", "", "", ""}));

TEST(CreateDirectoryChainTest, CreatesEveryMissingLevel) {
    TTempDir Temp;
    // The last part becomes a folder with a closing delimiter, as here, and without one, as in the
    // second call below.
    EXPECT_TRUE(CreateDirectoryChain(Temp.Str() + "/a/b/c/"));
    EXPECT_TRUE(fs::is_directory(Temp.Path() / "a/b/c"));
    // Existing levels and doubled delimiters are fine.
    EXPECT_TRUE(CreateDirectoryChain(Temp.Str() + "//a/b//d"));
    EXPECT_TRUE(fs::is_directory(Temp.Path() / "a/b/d"));
    // A file in the way: the chain cannot exist.
    Temp.Write("f", "x");
    // "f" is a regular file, so no folder can be made beneath it. The empty path below is likewise
    // a failure, not a chain with nothing to do.
    EXPECT_FALSE(CreateDirectoryChain(Temp.Str() + "/f/g"));
    EXPECT_FALSE(CreateDirectoryChain(""));
}

TEST(FileSizeTest, ShortSizeKeepsTheLow32BitsAndLongSizeIsReal) {
    TTempDir Temp;
    Temp.Write("five", "12345");
    EXPECT_EQ(GetFileSizeByName(Temp.Str() + "/five"), 5);
    EXPECT_EQ(GetFileSizeByName(Temp.Str() + "/missing"), -1);
    EXPECT_EQ(GetFileSize64ByName(Temp.Str() + "/missing"), -1);
    // A sparse file of 4 GiB + 5 bytes takes no room on disk.
    const std::string Big = Temp.Str() + "/big";
    // The size is 4294967301 bytes, whose low 32 bits are 5: the short form cannot tell this file
    // from one of five bytes.
    fs::resize_file(Temp.Write("big", ""), (std::uintmax_t{4} << 30) + 5);
    EXPECT_EQ(GetFileSize64ByName(Big), (std::int64_t{4} << 30) + 5);
    EXPECT_EQ(GetFileSizeByName(Big), 5);
    fs::resize_file(Big, std::uintmax_t{3} << 30);
    // 3 GiB is 0xC0000000, which reads as -1073741824 in a signed 32-bit value. A caller testing
    // for any negative size would take this existing file for a missing one.
    EXPECT_EQ(GetFileSizeByName(Big), static_cast<std::int32_t>(0xC0000000u)); // negative, as the unit dictates
}

TEST(ReadWholeFileTest, ReadsEveryByteOrLeavesTheBufferAlone) {
    TTempDir Temp;
    // The explicit length is needed because a plain literal would end at the zero byte. The zero,
    // the 0xFF and the CR LF pair would expose reading as text or as a C string.
    const std::string Contents("a\0b\xff\r\n", 6);
    Temp.Write("bin", Contents);
    Temp.Write("empty", "");
    // The buffer starts filled, so the comparison below also proves that a successful read
    // replaces the old bytes and does not append to them.
    TBytes Data{1, 2, 3};
    ASSERT_TRUE(ReadWholeFile(Temp.Str() + "/bin", Data));
    EXPECT_EQ(TextOf(Data), Contents);
    // An empty file is a success that empties the buffer, which keeps it distinct from the
    // failures below, where the 7 must survive.
    EXPECT_TRUE(ReadWholeFile(Temp.Str() + "/empty", Data));
    EXPECT_TRUE(Data.empty());
    Data = {7};
    EXPECT_FALSE(ReadWholeFile(Temp.Str() + "/missing", Data));
    EXPECT_FALSE(ReadWholeFile(Temp.Str(), Data));
    EXPECT_EQ(Data, TBytes{7});
}

// A disposition, whether the file "f" is there beforehand, and what must be true after the open.
struct OpenCase {
    FILE_DISPOSITION Disposition;
    bool Exists;
    bool Opens;
    const char* ContentsAfter; // nullptr: no file afterwards
};
class OpenFileHandleTest : public ::testing::TestWithParam<OpenCase> {};
TEST_P(OpenFileHandleTest, FollowsTheDisposition) {
    TTempDir Temp;
    const std::string Path = Temp.Str() + "/f";
    if (GetParam().Exists)
        Temp.Write("f", "old");
    {
        // The inner block closes the handle before the contents are read back. With
        // FILE_SHARING_NONE, a handle still open would shut out that second open on Windows.
        TFileHandle Handle = OpenFileHandle(Path, GetParam().Disposition, FILE_ACCESS_READ_WRITE, FILE_SHARING_NONE, false);
        EXPECT_EQ(Handle.Valid(), GetParam().Opens);
    }
    // The null case has to branch off first, because comparing a std::string with a null character
    // pointer is undefined.
    if (GetParam().ContentsAfter == nullptr)
        EXPECT_FALSE(fs::exists(Path));
    else
        EXPECT_EQ(ReadFileText(Path), GetParam().ContentsAfter);
}
// CREATE_ALWAYS and TRUNCATE_EXISTING both empty an existing file, but only the first makes a
// missing one. CREATE_NEW fails on an existing file and must leave "old" in it.
INSTANTIATE_TEST_SUITE_P(Dispositions, OpenFileHandleTest,
                         ::testing::Values(OpenCase{FILE_DISPOSITION_CREATE_NEW, false, true, ""},
                                           OpenCase{FILE_DISPOSITION_CREATE_NEW, true, false, "old"},
                                           OpenCase{FILE_DISPOSITION_CREATE_ALWAYS, true, true, ""},
                                           OpenCase{FILE_DISPOSITION_CREATE_ALWAYS, false, true, ""},
                                           OpenCase{FILE_DISPOSITION_OPEN_EXISTING, true, true, "old"},
                                           OpenCase{FILE_DISPOSITION_OPEN_EXISTING, false, false, nullptr},
                                           OpenCase{FILE_DISPOSITION_OPEN_ALWAYS, true, true, "old"},
                                           OpenCase{FILE_DISPOSITION_OPEN_ALWAYS, false, true, ""},
                                           OpenCase{FILE_DISPOSITION_TRUNCATE_EXISTING, true, true, ""},
                                           OpenCase{FILE_DISPOSITION_TRUNCATE_EXISTING, false, false, nullptr}));

TEST(OpenFileHandleTest, CreatesTheFoldersOfThePathOnRequest) {
    TTempDir Temp;
    const std::string Path = Temp.Str() + "/a/b/file.bin";
    // The two calls differ only in the last argument, so the missing folders a and b are what
    // makes this one fail. Each temporary handle closes at the end of its statement.
    EXPECT_FALSE(OpenFileHandle(Path, FILE_DISPOSITION_CREATE_ALWAYS, FILE_ACCESS_WRITE, 0, false).Valid());
    EXPECT_TRUE(OpenFileHandle(Path, FILE_DISPOSITION_CREATE_ALWAYS, FILE_ACCESS_WRITE, 0, true).Valid());
    EXPECT_TRUE(fs::is_regular_file(Path));

    // A bare name has no folder part: it must become a file, not a folder of the same name.
    const fs::path Before = fs::current_path();
    // The current directory belongs to the whole process. The result is therefore kept in Opened
    // and the old directory restored before anything is checked.
    fs::current_path(Temp.Path());
    const bool Opened = OpenFileHandle("bare.txt", FILE_DISPOSITION_CREATE_ALWAYS, FILE_ACCESS_WRITE, 0, true).Valid();
    fs::current_path(Before);
    EXPECT_TRUE(Opened);
    EXPECT_TRUE(fs::is_regular_file(Temp.Path() / "bare.txt"));
}

TEST(ReadWriteTest, TransfersExactCountsAndSeeksFromEachOrigin) {
    TTempDir Temp;
    const std::string Path = Temp.Str() + "/rw";
    TFileHandle Handle = OpenFileHandle(Path, FILE_DISPOSITION_CREATE_NEW, FILE_ACCESS_READ_WRITE, 0, false);
    ASSERT_TRUE(Handle.Valid());
    ASSERT_TRUE(WriteExact(Handle, "0123456789", 10));
    EXPECT_EQ(GetHandleSize(Handle), 10);
    char Buffer[8] = {};
    // The arguments are buffer, count, offset and origin. This reads offsets 4 to 6 and leaves the
    // position at 7; one step on from there is 8, which gives "89" in the next call.
    EXPECT_TRUE(SeekAndRead(Handle, Buffer, 3, 4, SEEK_ORIGIN_BEGIN));
    EXPECT_EQ(std::string(Buffer, 3), "456");
    EXPECT_TRUE(SeekAndRead(Handle, Buffer, 2, 1, SEEK_ORIGIN_CURRENT));
    EXPECT_EQ(std::string(Buffer, 2), "89");
    // Four before the end of ten bytes is offset 6. Reading "67" leaves the position at 8, which
    // is why only two bytes remain for the next read.
    EXPECT_TRUE(SeekAndRead(Handle, Buffer, 2, -4, SEEK_ORIGIN_END));
    EXPECT_EQ(std::string(Buffer, 2), "67");
    EXPECT_FALSE(ReadExact(Handle, Buffer, 8)); // only 2 bytes remain
    // The target would lie before the start of the file, so the seek itself must fail.
    EXPECT_FALSE(SeekAndRead(Handle, Buffer, 1, -20, SEEK_ORIGIN_BEGIN));

    // Ownership passes to Moved. The source must end up invalid, or both objects would close the
    // same handle.
    TFileHandle Moved = std::move(Handle);
    EXPECT_FALSE(Handle.Valid());
    Moved.Close();
    EXPECT_FALSE(Moved.Valid());
    EXPECT_FALSE(ReadExact(Moved, Buffer, 1));
    EXPECT_FALSE(WriteExact(Moved, "x", 1));

    TFileHandle ReadOnly = OpenFileHandle(Path, FILE_DISPOSITION_OPEN_EXISTING, FILE_ACCESS_READ, 0, false);
    EXPECT_FALSE(WriteExact(ReadOnly, "x", 1));
}

// Text with '/' in the system's own delimiter, as the listings join names.
static std::string LocalForm(std::string Text) {
    // Where the local delimiter is already '/', this changes nothing.
    std::replace(Text.begin(), Text.end(), '/', LocalPathDelimiter());
    return Text;
}

// Builds the tree the listing tests walk.
static void MakeListingTree(const TTempDir& Temp) {
    // The names each test a rule: Z.JAR for case, .h.jar for hidden files, .hidden for hidden
    // folders, and a_folder.jar for a folder whose own name fits the pattern but which must
    // contribute only the file inside it.
    for (const char* Name : {"dir/x.jar", "dir/y.jar", "dir/Z.JAR", "dir/.h.jar", "dir/other.txt", "dir/sub/a.jar",
                             "dir/sub/deep/c.jar", "dir/.hidden/b.jar", "dir/a_folder.jar/d.jar"})
        Temp.Write(Name, "x");
}

TEST(ListFilesTest, ListsSubfoldersFirstSkippingHiddenFoldersButNotHiddenFiles) {
    TTempDir Temp;
    MakeListingTree(Temp);
    const std::string Dir = Temp.Str() + "/dir";
    // The first element shows that listing appends and does not clear the caller's list.
    std::vector<std::string> List{"kept"};
    ListFilesToList(Dir, "*.jar", List, true);
    // Subfolders come before files at each level, so sub/deep/c.jar precedes sub/a.jar. Z.JAR
    // comes last because sorting ignores case; by byte value 'Z' would come before 'x'.
    const std::vector<std::string> Expected{"kept",
                                            Dir + LocalForm("/a_folder.jar/d.jar"),
                                            Dir + LocalForm("/sub/deep/c.jar"),
                                            Dir + LocalForm("/sub/a.jar"),
                                            Dir + LocalForm("/.h.jar"),
                                            Dir + LocalForm("/x.jar"),
                                            Dir + LocalForm("/y.jar"),
                                            Dir + LocalForm("/Z.JAR")};
    EXPECT_EQ(List, Expected);

    std::string Text = "cp:";
    // Without recursion only the files directly in dir are added. The separator follows each name,
    // the last one included.
    ListFilesToString(Dir, "*.jar", ";", Text, false);
    EXPECT_EQ(Text, "cp:" + Dir + LocalForm("/.h.jar;") + Dir + LocalForm("/x.jar;") + Dir + LocalForm("/y.jar;") + Dir + LocalForm("/Z.JAR;"));

    Text.clear();
    // '?' stands for exactly one character, so .h.jar, with two before its suffix, drops out.
    ListFilesToString(Dir, "?.jar", ";", Text, false);
    EXPECT_EQ(Text, Dir + LocalForm("/x.jar;") + Dir + LocalForm("/y.jar;") + Dir + LocalForm("/Z.JAR;"));

    Text = "unchanged";
    ListFilesToString(Temp.Str() + "/missing", "*", ";", Text, true);
    EXPECT_EQ(Text, "unchanged");
}

TEST(ListFilesTest, LinkBackUpTheTreeIsNotWalkedAgain) {
    if (RunningUnderWine())
        GTEST_SKIP() << WineLacksSymbolicLinks;
    TTempDir Temp;
    Temp.Write("dir/sub/a.jar", "x");
    Temp.Write("dir/b.jar", "x");
    // The link points at its own ancestor, so following it would lead through
    // dir/sub/loop/sub/loop without end. The pattern "*" matches the link's name too, yet the link
    // must not be listed.
    MakeSymbolicLink(Temp.Path() / "dir", Temp.Path() / "dir/sub/loop", true);
    std::vector<std::string> List;
    ListFilesToList(Temp.Str() + "/dir", "*", List, true);
    EXPECT_EQ(List, (std::vector<std::string>{Temp.Str() + "/dir/sub/a.jar", Temp.Str() + "/dir/b.jar"}));
}

class ShellDeleteTest : public ::testing::Test {
protected:
    // The hook is set through a free function and would outlive the test that set it. Clearing it
    // here works even after a failed check, and happens before Temp is destroyed.
    void TearDown() override { SetDeleteFailureHook(nullptr); }
    TTempDir Temp;
};

TEST_F(ShellDeleteTest, WildcardDeletesOnlyMatchingEntries) {
    // keep.old.txt has ".old" only in the middle, so the pattern must fit the whole name.
    // folder.old is not empty, so a matching folder has to go with its contents.
    for (const char* Name : {"app.old", "lib.OLD", ".x.old", "app", "keep.old.txt", "folder.old/inner/f"})
        Temp.Write(Name, "x");
    EXPECT_TRUE(ShellDelete(Temp.Str() + "/*.old", true));
    EXPECT_EQ(ReadFileText(Temp.Path() / "app"), "x");
    EXPECT_TRUE(fs::exists(Temp.Path() / "keep.old.txt"));
    // symlink_status looks at the entry itself, so a leftover link would be noticed even if its
    // target were gone.
    for (const char* Name : {"app.old", "lib.OLD", ".x.old", "folder.old"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(Temp.Path() / Name))) << Name;
    EXPECT_TRUE(ShellDelete(Temp.Str() + "/*.none", true)); // nothing matches: nothing to do
}

TEST_F(ShellDeleteTest, BareWildcardWorksInTheCurrentDirectory) {
    Temp.Write("launcher.old", "x");
    Temp.Write("launcher", "x");
    const fs::path Before = fs::current_path();
    fs::current_path(Temp.Path());
    // The pattern has no folder part, so it has to be resolved against the current directory,
    // which is put back before the checks.
    const bool Deleted = ShellDelete("*.old", true);
    fs::current_path(Before);
    EXPECT_TRUE(Deleted);
    EXPECT_FALSE(fs::exists(Temp.Path() / "launcher.old"));
    EXPECT_TRUE(fs::exists(Temp.Path() / "launcher"));
}

TEST_F(ShellDeleteTest, NeverTouchesTheRoot) {
    // Every deletion is refused, so even a broken guard could not remove anything; the hook sees whether
    // a deletion was attempted at all.
    int Attempts = 0;
    // The expression counts the call and is true every time, so one step both records and refuses
    // a deletion.
    SetDeleteFailureHook([&](const std::string&) { return ++Attempts > 0; });
    for (const char* Path : {"/", "//", "/*", "//*", "/tmp/../*"})
        EXPECT_FALSE(ShellDelete(Path, true)) << Path;
    EXPECT_EQ(Attempts, 0);
}

TEST_F(ShellDeleteTest, EmptiesAFolderAndKeepsTheFolder) {
    Temp.Write("client/mods/a.jar", "x");
    Temp.Write("client/.hidden", "x");
    // "*" covers the hidden file as well; otherwise is_empty below would fail.
    EXPECT_TRUE(ShellDelete(Temp.Str() + "/client/*", false));
    EXPECT_TRUE(fs::is_directory(Temp.Path() / "client"));
    EXPECT_TRUE(fs::is_empty(Temp.Path() / "client"));
    EXPECT_TRUE(ShellDelete(Temp.Str() + "/client", true));
    EXPECT_FALSE(fs::exists(Temp.Path() / "client"));
    // A plain name that is not there is a failure, and so is a wildcard in a missing folder. Only
    // a wildcard that matches nothing in an existing folder succeeds.
    EXPECT_FALSE(ShellDelete(Temp.Str() + "/client", true)); // already gone
    EXPECT_FALSE(ShellDelete(Temp.Str() + "/missing/*", true));
}

TEST_F(ShellDeleteTest, RemovesLinksWithoutFollowingThem) {
    if (RunningUnderWine())
        GTEST_SKIP() << WineLacksSymbolicLinks;
    Temp.Write("outside/precious", "x");
    Temp.Write("tree/file", "x");
    // The link leads out of the tree to a folder with a file in it. A recursive delete that
    // entered the link would take that file too.
    MakeSymbolicLink(Temp.Path() / "outside", Temp.Path() / "tree/link", true);
    EXPECT_TRUE(ShellDelete(Temp.Str() + "/tree", true));
    EXPECT_FALSE(fs::exists(Temp.Path() / "tree"));
    EXPECT_EQ(ReadFileText(Temp.Path() / "outside/precious"), "x");
}

TEST_F(ShellDeleteTest, RefusedDeletionIsReportedAndTheRestStillGoes) {
    Temp.Write("tree/locked.jar", "x");
    Temp.Write("tree/free.jar", "x");
    // Returning true refuses the deletion of that path. Here the hook refuses one file and lets
    // all others go.
    SetDeleteFailureHook([](const std::string& Path) { return Path.ends_with("locked.jar"); });
    EXPECT_FALSE(ShellDelete(Temp.Str() + "/tree", true));
    EXPECT_TRUE(fs::exists(Temp.Path() / "tree/locked.jar"));
    EXPECT_FALSE(fs::exists(Temp.Path() / "tree/free.jar"));
    // The hook governs single-file deletion as well, so this fails until the hook is cleared
    // below.
    EXPECT_FALSE(DeleteFileByName(Temp.Str() + "/tree/locked.jar"));
    SetDeleteFailureHook(nullptr);
    EXPECT_TRUE(DeleteFileByName(Temp.Str() + "/tree/locked.jar"));
    EXPECT_FALSE(DeleteFileByName(Temp.Str() + "/tree")); // a folder is not a file
    // This works only because locked.jar was deleted just above; the order of these last steps
    // matters.
    EXPECT_TRUE(RemoveEmptyFolder(Temp.Str() + "/tree"));
}

