// Validation of a real client folder: what is deleted, what stays, what is reported absent, in both the
// sequential and the parallel mode.
#include "ClientTree.h"
#include "support/SymbolicLinks.h"
#include "support/UnderWine.h"

#include "util/RegistryUtils.h"
#include "util/StringsAPI.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Takes its argument by value, so the caller's list keeps its order. Sorting lets the sequential
// and the parallel mode be held to the same expected list, whatever order the validator found the
// files in.
std::vector<std::string> Sorted(std::vector<std::string> Items) {
    std::sort(Items.begin(), Items.end());
    return Items;
}

// Reduces the absent entries to their links, the paths as the list gives them, such as
// "client/mods/b.jar". Duplicates are kept, so a file reported twice fails the comparison;
// expected lists must be written in sorted order.
std::vector<std::string> AbsentLinks(const TFilesValidator& Validator) {
    std::vector<std::string> Links;
    for (const TAbsentFileInfo& Entry : Validator.AbsentFiles())
        Links.push_back(Entry.Link);
    return Sorted(Links);
}

} // namespace

// TClientTree already brings the gtest fixture base, so the parameter comes through
// WithParamInterface; TestWithParam would add a second ::testing::Test base.
class FilesValidatorTest : public TClientTree, public ::testing::WithParamInterface<bool> {
protected:
    bool Multithreading() const { return GetParam(); }
    // Tests go through Run rather than Validate, so that the mode under test is the one that is
    // used.
    VALIDATION_STATUS Run(TFilesValidator& Validator) const { return Validate(Validator, Multithreading()); }
};

INSTANTIATE_TEST_SUITE_P(Modes, FilesValidatorTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Parallel" : "Sequential"; });

// The extra file lies in a checked folder and matches its mask, so what saves it is the empty
// list: with nothing listed, the cleaning must not treat the whole folder as unlisted.
TEST_P(FilesValidatorTest, AnEmptyListLeavesEverythingAndSucceeds) {
    Put("client/mods/extra.jar", "unlisted");
    TFilesValidator Validator;
    Load(Validator, TJSONValue::array(), TJSONValue::array({Checked("mods", "*", true)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_SUCCESS);
    EXPECT_TRUE(Exists("client/mods/extra.jar"));
}

// Deleting unlisted files is not a reason to update: the status stays a success as long as the
// listed files are in place. A hidden file is judged like any other, while a hidden folder is not
// entered even in a recursive check.
TEST_P(FilesValidatorTest, DeletesAnUnlistedFileOfACheckedFolder) {
    const TJSONValue Files = PutListed({{"client/mods/good.jar", "good"}, {"client/mods/.hidden.jar", "hidden"}});
    Put("client/mods/extra.jar", "unlisted");
    Put("client/mods/.extra.jar", "unlisted and hidden");
    Put("client/mods/readme.txt", "does not match the mask");
    // Matches the mask and is unlisted, so it survives just because its folder is skipped.
    Put("client/mods/.git/x.jar", "inside a hidden folder");
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*.jar", true)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_SUCCESS);
    EXPECT_FALSE(Exists("client/mods/extra.jar"));
    EXPECT_FALSE(Exists("client/mods/.extra.jar"));
    EXPECT_TRUE(Exists("client/mods/good.jar"));
    EXPECT_TRUE(Exists("client/mods/.hidden.jar"));
    EXPECT_TRUE(Exists("client/mods/readme.txt"));
    EXPECT_TRUE(Exists("client/mods/.git/x.jar"));
    EXPECT_TRUE(Validator.ErrorFiles().empty());
    EXPECT_TRUE(Validator.AbsentFiles().empty());
}

// Two verdicts meet here, a file to fetch and a file that cannot be deleted. The deletion error
// wins the status, yet the absent list must still be filled in.
TEST_P(FilesValidatorTest, AnUndeletableFileIsADeletionErrorWhileAbsentFilesAreStillListed) {
    TJSONValue Files = PutListed({{"client/mods/good.jar", "good"}});
    // ListEntry describes a file without writing it, unlike PutListed, so this one is missing on
    // disk.
    Files.push_back(ListEntry("client/mods/missing.jar", "missing"));
    Put("client/mods/extra.jar", "unlisted");
    // Root deletes whatever the permission bits say: the platform layer's injected failure stands in for a
    // file that the system refuses to delete (in use elsewhere).
    const std::string Undeletable = Full("client/mods/extra.jar");
    // The lambda holds its own copy of the path, so the hook does not depend on this function's
    // locals.
    SetDeleteFailureHook([Undeletable](const std::string& Path) { return Path == Undeletable; });
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*.jar", false)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_DELETION_ERROR);
    EXPECT_EQ(Validator.ErrorFiles(), std::vector<std::string>{Undeletable});
    // The text form ends each path with CR LF, the last one included.
    EXPECT_EQ(Validator.ErrorFilesText(), Undeletable + "\r\n");
    EXPECT_EQ(AbsentLinks(Validator), std::vector<std::string>{"client/mods/missing.jar"});
    EXPECT_TRUE(Exists("client/mods/extra.jar"));
}

// Both contents are 17 bytes long, so the size cannot tell them apart and the digest has to. The
// wrong file is deleted first and then counts as absent, which turns the status into a needed
// update.
TEST_P(FilesValidatorTest, AFileWithOneChangedByteIsDeletedAndThenAbsent) {
    const TJSONValue Files = PutListed({{"client/mods/a.jar", "original contents"}, {"client/mods/b.jar", "b"}});
    Put("client/mods/a.jar", "original c0ntents"); // same size
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*.jar", false)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_FALSE(Exists("client/mods/a.jar"));
    ASSERT_EQ(Validator.AbsentFiles().size(), 1u);
    EXPECT_EQ(Validator.AbsentFiles()[0].Link, "client/mods/a.jar");
    // The size comes with the entry.
    EXPECT_EQ(Validator.AbsentFiles()[0].Size, 17);
    EXPECT_TRUE(Exists("client/mods/b.jar"));
}

TEST_P(FilesValidatorTest, ComparesSizeAndHashAsTheListGivesThem) {
    TJSONValue Files = PutListed({{"client/mods/upper.jar", "upper"}, {"client/mods/short.jar", "short"}});
    // A digest in capitals must still match, or a right file would be deleted and fetched again.
    Files[0]["hash"] = UpperCaseASCII(Files[0]["hash"].get<std::string>());
    // "short" has 5 bytes, so a listed size of 4 must condemn the file although its digest agrees.
    Files[1]["size"] = 4; // the hash is right, the size is not
    // A file of 4 GiB + 3 bytes (sparse) that begins with the listed 3 bytes: the low 32 bits of its size
    // match, and so would the hash of what a 32-bit size lets one read.
    Put("client/mods/huge.jar", "abc");
    // Growing the file leaves "abc" at its start and adds zeros. The size becomes 4294967299,
    // which cut to 32 bits is 3, the listed size.
    std::filesystem::resize_file(Full("client/mods/huge.jar"), (std::uintmax_t(1) << 32) + 3);
    Files.push_back(ListEntry("client/mods/huge.jar", "abc"));
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*.jar", false)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_TRUE(Exists("client/mods/upper.jar"));
    EXPECT_FALSE(Exists("client/mods/short.jar"));
    EXPECT_FALSE(Exists("client/mods/huge.jar"));
    EXPECT_EQ(AbsentLinks(Validator), (std::vector<std::string>{"client/mods/huge.jar", "client/mods/short.jar"}));
}

// What an interrupted download left (the partial file and its information) stays exactly while its file
// is going to be fetched, so that the download continues it; every other leftover goes.
TEST_P(FilesValidatorTest, APartialDownloadStaysOnlyWhileItsFileIsToBeFetched) {
    // Three listed files cover the cases: new.jar is missing, changed.jar differs from its entry
    // and whole.jar is right. Both versions of changed.jar have 9 bytes, so the digest decides.
    const TJSONValue Files =
        TJSONValue::array({ListEntry("client/mods/new.jar", "new contents"), ListEntry("client/mods/changed.jar", "version 2"),
                           ListEntry("client/mods/whole.jar", "whole")});
    Put("client/mods/whole.jar", "whole");
    Put("client/mods/changed.jar", "version 1");
    // The fourth name is not in the list at all, so its leftovers belong to no file that could be
    // fetched. The mask "*" covers all eight leftovers, and none of them is listed itself.
    for (const char* Name : {"new.jar", "changed.jar", "whole.jar", "unlisted.jar"}) {
        Put("client/mods/" + std::string(Name) + ".quarnel-part", "part");
        Put("client/mods/" + std::string(Name) + ".quarnel-part-info", "info");
    }
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*", true)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_EQ(AbsentLinks(Validator), (std::vector<std::string>{"client/mods/changed.jar", "client/mods/new.jar"}));
    for (const char* Suffix : {".quarnel-part", ".quarnel-part-info"}) {
        EXPECT_TRUE(Exists("client/mods/new.jar" + std::string(Suffix)));
        EXPECT_TRUE(Exists("client/mods/changed.jar" + std::string(Suffix)));
        EXPECT_FALSE(Exists("client/mods/whole.jar" + std::string(Suffix)));
        EXPECT_FALSE(Exists("client/mods/unlisted.jar" + std::string(Suffix)));
    }
    // Leftovers that are kept on purpose must not show up as files that could not be deleted.
    EXPECT_TRUE(Validator.ErrorFiles().empty());
}

TEST_P(FilesValidatorTest, AWrongFileOutsideEveryCheckedFolderStays) {
    TJSONValue Files = PutListed({{"client/libraries/lib.jar", "library"}});
    // Changing the entry instead of the file makes the one on disk wrong. As it lies outside
    // "mods", it is neither deleted nor reported for fetching.
    Files[0]["hash"] = MD5Hex("something else");
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*", true)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_SUCCESS);
    EXPECT_EQ(Read("client/libraries/lib.jar"), "library");
}

// The exclusion is written with a backslash and without the folder's name: "config\forge.cfg"
// under "Mods" stands for client/Mods/config/forge.cfg. The two neighbours show that it covers
// neither the rest of that subfolder nor a file whose name merely starts alike.
TEST_P(FilesValidatorTest, ExclusivesAreRelativeToTheirCheckedFolder) {
    const TJSONValue Files = PutListed({{"client/Mods/a.jar", "a"}});
    Put("client/Mods/config/forge.cfg", "player's settings");
    Put("client/Mods/config/other.cfg", "not excluded");
    Put("client/Mods/config.cfg", "not excluded either");
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("Mods", "*", true, {"config\\forge.cfg"})}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_SUCCESS);
    EXPECT_EQ(Read("client/Mods/config/forge.cfg"), "player's settings");
    EXPECT_FALSE(Exists("client/Mods/config/other.cfg"));
    EXPECT_FALSE(Exists("client/Mods/config.cfg"));
    EXPECT_TRUE(Exists("client/Mods/a.jar"));
}

// The add-on names its files relative to the client's folder and in another letter case:
// "MODS/Shaders.jar" means client/mods/shaders.jar. The Cyrillic name shows that the case is
// ignored beyond ASCII too.
TEST_P(FilesValidatorTest, ADisabledAddonIsNeitherKeptNorFetched) {
    TJSONValue Files = PutListed({{"client/mods/shaders.jar", "shaders"}, {"client/mods/base.jar", "base"}});
    Files.push_back(ListEntry("client/mods/shaders-extra.jar", "missing"));
    Files.push_back(ListEntry("client/mods/Карта.jar", "missing too"));
    const TJSONValue Addons = TJSONValue::parse(R"([{"id": "shaders", "enabled": true,
        "files": [{"name": "MODS/Shaders.jar"}, {"name": "mods/shaders-extra.jar"}, {"name": "mods/КАРТА.jar"}]}])");
    // The list switches the add-on on; the player's stored choice wins.
    const std::string Key = "Quarnel_Addons_Test";
    // Written before the first validation, so a value left in the store by an earlier run cannot
    // decide the outcome.
    WriteRegBool(Key, "addon_shaders", false, KEY_WRITE);
    TFilesValidator Validator;
    Validator.SetSettingsStoreKey(Key);
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*.jar", false)}), Addons);
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_SUCCESS);
    EXPECT_FALSE(Exists("client/mods/shaders.jar")); // listed with the right hash, deleted all the same
    EXPECT_TRUE(Exists("client/mods/base.jar"));
    EXPECT_TRUE(Validator.AbsentFiles().empty());

    // Switched back on, its files are fetched again.
    WriteRegBool(Key, "addon_shaders", true, KEY_WRITE);
    // There is no second Load: the stored choice is read anew by a validation, and the lists of
    // the previous one are replaced. shaders.jar is absent now because the first run deleted it.
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_EQ(AbsentLinks(Validator),
              (std::vector<std::string>{"client/mods/shaders-extra.jar", "client/mods/shaders.jar", "client/mods/Карта.jar"}));
}

TEST_P(FilesValidatorTest, AMissingCheckedFolderIsNoError) {
    const TJSONValue Files = PutListed({{"client/bin/game.jar", "game"}});
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*", true), Checked("coremods", "*.jar", false)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_SUCCESS);
    EXPECT_TRUE(Exists("client/bin/game.jar"));
}

// client/a.jar lies outside the checked folder and is reported all the same: a missing file is
// noticed wherever it is listed, whereas a wrong one is left alone outside the checked folders.
TEST_P(FilesValidatorTest, AMissingClientFolderListsEveryFileAbsent) {
    TFilesValidator Validator;
    Load(Validator, TJSONValue::array({ListEntry("client/a.jar", "a"), ListEntry("client/mods/b.jar", "b")}),
         TJSONValue::array({Checked("mods", "*", true)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_EQ(AbsentLinks(Validator), (std::vector<std::string>{"client/a.jar", "client/mods/b.jar"}));
}

TEST_P(FilesValidatorTest, ALinkInACheckedFolderIsRemovedAsALink) {
    if (RunningUnderWine())
        GTEST_SKIP() << WineLacksSymbolicLinks;
    // Targets outside the client's folder that the validation must never read, change or delete.
    Put("outside/target.jar", "precious");
    Put("outside/folder/inner.jar", "precious too");
    const TJSONValue Files = PutListed({{"client/mods/real.jar", "real"}});
    MakeSymbolicLink(Full("outside/target.jar"), Full("client/mods/link.jar"), false);
    MakeSymbolicLink(Full("outside/folder"), Full("client/mods/folder.jar"), true);
    // Entering this link would lead to inner.jar, which matches the mask and is unlisted, and the
    // file outside would be deleted.
    MakeSymbolicLink(Full("outside/folder"), Full("client/mods/sub"), true);
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*.jar", true)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_SUCCESS);
    EXPECT_FALSE(Exists("client/mods/link.jar"));
    EXPECT_FALSE(Exists("client/mods/folder.jar"));
    EXPECT_TRUE(Exists("client/mods/sub")); // does not match the mask, and is not entered
    EXPECT_EQ(Read("outside/target.jar"), "precious");
    EXPECT_EQ(Read("outside/folder/inner.jar"), "precious too");
    EXPECT_TRUE(Exists("client/mods/real.jar"));
}

// Read through the link, the size and the digest would both match the entry. The link is still no
// regular file of the client, so it goes and the listed file has to be fetched.
TEST_P(FilesValidatorTest, ALinkListedUnderItsNameIsRemovedToo) {
    if (RunningUnderWine())
        GTEST_SKIP() << WineLacksSymbolicLinks;
    Put("outside/target.jar", "contents");
    TJSONValue Files = TJSONValue::array({ListEntry("client/mods/link.jar", "contents")});
    // Creates the folder the link is placed in; the name does not match "*.jar", so it has no part
    // in the result.
    Put("client/mods/.keep", "");
    MakeSymbolicLink(Full("outside/target.jar"), Full("client/mods/link.jar"), false);
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*.jar", false)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_NEED_UPDATE);
    EXPECT_FALSE(Exists("client/mods/link.jar"));
    EXPECT_EQ(Read("outside/target.jar"), "contents");
}

TEST_P(FilesValidatorTest, ACheckedFolderThatIsALinkIsNotScanned) {
    if (RunningUnderWine())
        GTEST_SKIP() << WineLacksSymbolicLinks;
    // With the mask "*" this file would be deleted as unlisted if the scan followed the link.
    Put("outside/mods/foreign.jar", "not ours");
    const TJSONValue Files = PutListed({{"client/a.jar", "a"}});
    MakeSymbolicLink(Full("outside/mods"), Full("client/mods"), true);
    TFilesValidator Validator;
    Load(Validator, Files, TJSONValue::array({Checked("mods", "*", true)}));
    EXPECT_EQ(Run(Validator), VALIDATION_STATUS_SUCCESS);
    EXPECT_EQ(Read("outside/mods/foreign.jar"), "not ours");
}

// A larger tree with every kind of verdict: both modes must reach the same lists and the same disk.
TEST(FilesValidatorModesTest, SequentialAndParallelGiveTheSameLists) {
    struct TOutcome {
        // What one run leaves behind, held as copies because the temporary folder is gone once the
        // run returns.
        VALIDATION_STATUS Status;
        std::vector<std::string> Errors, Absent, Left;
    };
    auto RunIn = [](bool Multithreading) {
        TTempDir Base;
        TJSONValue Files = TJSONValue::array();
        TJSONValue Checkings = TJSONValue::array();
        for (int Folder = 0; Folder < 6; ++Folder) {
            const std::string Name = "folder" + std::to_string(Folder);
            TJSONValue Entry{{"path", Name}, {"mask", "*"}, {"recursive", true}};
            Checkings.push_back(Entry);
            for (int File = 0; File < 40; ++File) {
                const std::string Relative = "client/" + Name + "/sub" + std::to_string(File % 3) + "/f" + std::to_string(File);
                // Lengths and letters vary with the number: file 15 holds 555 % 500 = 55 times
                // 'p', and file 0 is empty.
                const std::string Contents(static_cast<std::size_t>(File * 37 % 500), static_cast<char>('a' + File % 26));
                switch (File % 5) {
                case 0: // listed and right
                case 1:
                    Base.Write(Relative, Contents);
                    Files.push_back(ListEntry(Relative, Contents));
                    break;
                case 2: // listed, wrong contents
                    Base.Write(Relative, Contents + "!");
                    Files.push_back(ListEntry(Relative, Contents));
                    break;
                case 3: // listed, missing
                    Files.push_back(ListEntry(Relative, Contents));
                    break;
                default: // unlisted; those whose name ends in 9 cannot be deleted
                    Base.Write(Relative, Contents);
                }
            }
        }
        const std::string Prefix = Base.Str() + "/client/";
        // A number ending in 9 gives File % 5 == 4, so the refusals hit unlisted files alone: 9,
        // 19, 29 and 39 in each of the six folders, 24 in all. The length test comes first, so
        // back() is not called on an empty path.
        SetDeleteFailureHook([Prefix](const std::string& Path) { return Path.size() > Prefix.size() && Path.back() == '9'; });
        TFilesValidator Validator;
        EXPECT_TRUE(Validator.ExtractCheckingsInfo(&Checkings).Success());
        EXPECT_TRUE(Validator.ExtractValidFilesInfo(&Files).Success());
        TOutcome Outcome;
        Outcome.Status = Validator.Validate(Base.Str(), "client", Multithreading);
        // No fixture tidies up after a plain TEST, and the hook would outlive this run.
        SetDeleteFailureHook({});
        for (const std::string& Path : Validator.ErrorFiles())
            Outcome.Errors.push_back(Path.substr(Base.Str().size()));
        // The base folder differs between the runs, so it is cut off before the paths are
        // compared.
        Outcome.Errors = Sorted(Outcome.Errors);
        Outcome.Absent = AbsentLinks(Validator);
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(Base.Path()))
            if (Entry.is_regular_file())
                Outcome.Left.push_back(Entry.path().string().substr(Base.Str().size()));
        // A directory iterator gives no fixed order, so the remaining files need sorting as well.
        Outcome.Left = Sorted(Outcome.Left);
        return Outcome;
    };
    const TOutcome Sequential = RunIn(false);
    const TOutcome Parallel = RunIn(true);
    EXPECT_EQ(Sequential.Status, VALIDATION_STATUS_DELETION_ERROR);
    EXPECT_EQ(Parallel.Status, Sequential.Status);
    // Guards against two empty lists agreeing with each other.
    EXPECT_FALSE(Sequential.Errors.empty());
    EXPECT_EQ(Parallel.Errors, Sequential.Errors);
    // Of 40 files in a folder, 8 fall to each case; the missing and the wrong ones make 16, and
    // six folders make 96.
    EXPECT_EQ(Sequential.Absent.size(), 6u * 8u * 2u); // missing ones and wrong ones
    EXPECT_EQ(Parallel.Absent, Sequential.Absent);
    EXPECT_EQ(Parallel.Left, Sequential.Left);
}
