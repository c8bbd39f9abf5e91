// The records of the lists and their reading: keys, refusals, and the shapes read from JSON.
#include "ClientTree.h"

#include "util/RegistryUtils.h"
#include "util/StringsAPI.h"

#include <gtest/gtest.h>

#include <algorithm>

// ---- Keys ----

struct KeyCase {
    // Also stored as the record's Link, so a hit can be checked for returning the path as it was
    // listed.
    const char* Added;
    // The spelling asked for afterwards; it may differ from Added in case and separators.
    const char* Looked;
    bool Found;
};
class ValidFilesKeyTest : public ::testing::TestWithParam<KeyCase> {};

// Each case adds one entry under one spelling and asks for it under another, so Add and Get must
// both reduce a path to the same key.
TEST_P(ValidFilesKeyTest, FindsAPathWhateverItsSeparatorsAndASCIICase) {
    TValidFiles Files;
    ASSERT_TRUE(Files.Add(GetParam().Added, TValidFileInfo{7, "abc", GetParam().Added}));
    // Filled with values that no case adds, so the checks below show that Get writes the record on
    // a hit and on a miss alike.
    TValidFileInfo Info{99, "stale", "stale"};
    EXPECT_EQ(Files.Get(GetParam().Looked, Info), GetParam().Found);
    if (GetParam().Found) {
        EXPECT_EQ(Info.Size, 7);
        EXPECT_EQ(Info.Link, GetParam().Added); // the listed path, unchanged
    } else {
        EXPECT_EQ(Info.Size, 0); // a miss clears the record
        EXPECT_EQ(Info.Hash, "");
        EXPECT_EQ(Info.Link, "");
    }
}

// A run of separators counts as one on either side: the first case looks up with two backslashes,
// the third adds with two slashes. The last case differs in a real letter and must miss.
INSTANTIATE_TEST_SUITE_P(Paths, ValidFilesKeyTest,
                         ::testing::Values(KeyCase{"client/mods/a.jar", "CLIENT/Mods\\\\a.JAR", true},
                                           KeyCase{"Client/Mods/A.jar", "client\\mods\\a.jar", true},
                                           KeyCase{"client//mods/a.jar", "client/mods/a.jar", true},
                                           // Only ASCII letters fold: Cyrillic letters keep their case.
                                           KeyCase{"client/моды/a.jar", "client/МОДЫ/a.jar", false},
                                           KeyCase{"client/mods/a.jar", "client/mods/b.jar", false}));

// Both spellings lead to one key, so the second Add returns false and changes nothing: the hash
// stays "first" and the count stays 1.
TEST(ValidFilesTest, RefusesASecondEntryUnderTheSameKey) {
    TValidFiles Files;
    ASSERT_TRUE(Files.Add("Client/mods/A.jar", TValidFileInfo{1, "first", "Client/mods/A.jar"}));
    EXPECT_FALSE(Files.Add("client\\MODS\\a.jar", TValidFileInfo{2, "second", "client\\MODS\\a.jar"}));
    TValidFileInfo Info;
    ASSERT_TRUE(Files.Get("client/mods/a.jar", Info));
    EXPECT_EQ(Info.Hash, "first");
    EXPECT_EQ(Files.Count(), 1);
}

// A relative path with the system's own delimiter in place of '/': the form keys are stored in.
std::string Native(std::string Path) {
    // Only the delimiter is changed. Case stays as given, so a test can ask on purpose for a key
    // in the wrong case.
    std::replace(Path.begin(), Path.end(), '/', LocalPathDelimiter());
    return Path;
}

// Add normalises the path, but Contains compares the text as it comes. A caller must therefore
// pass a lower-case path with the system's delimiter, unlike TValidFiles, whose Get normalises its
// argument too.
TEST(ExclusivesHashmapTest, StoresKeysButLooksUpExactly) {
    // The right letters with the delimiter this system does not use: backslash where '/' is
    // native, slash elsewhere.
    const std::string OtherDelimiter = LocalPathDelimiter() == '/' ? "mods\\x.jar" : "mods/x.jar";
    TExclusivesHashmap Exclusives;
    ASSERT_TRUE(Exclusives.Add("mods/x.jar"));
    EXPECT_TRUE(Exclusives.Contains(Native("mods/x.jar")));
    EXPECT_FALSE(Exclusives.Contains(Native("MODS/x.jar"))); // not normalised by the lookup
    EXPECT_FALSE(Exclusives.Contains(OtherDelimiter));       // not normalised by the lookup
    ASSERT_TRUE(Exclusives.Add("Config\\Forge.CFG"));
    EXPECT_TRUE(Exclusives.Contains(Native("config/forge.cfg")));
    EXPECT_FALSE(Exclusives.Add("MODS/X.jar")); // same key as the first
    // Two accepted keys and one refused duplicate give 3, so this count must not be read as the
    // number of distinct keys.
    EXPECT_EQ(Exclusives.Count(), 3);           // every Add counts
    Exclusives.Clear();
    EXPECT_EQ(Exclusives.Count(), 0);
    EXPECT_FALSE(Exclusives.Contains("mods/x.jar"));
}

// ---- Reading the file list ----

class FilesListReadingTest : public TClientTree {};

TEST_F(FilesListReadingTest, ReadsEveryEntryWithItsListedPath) {
    TFilesValidator Validator;
    // In this raw string "\\" is JSON's escape for one backslash, so the first path mixes both
    // separators. 5.0 is a whole number and reads as 5, while a null size reads as 0 and a null
    // hash as empty text.
    const TJSONValue List = TJSONValue::parse(R"([
        {"path": "client\\Mods/A.jar", "size": 5, "hash": "ABC"},
        {"path": "client/b.jar", "size": 5.0},
        {"path": "client/c.jar", "size": null, "hash": null}])");
    ASSERT_TRUE(Validator.ExtractValidFilesInfo(&List).Success());
    EXPECT_EQ(Validator.ValidFiles().Count(), 3);
    TValidFileInfo Info;
    // The lookup uses the normalised spelling, while Link must still hold the path exactly as the
    // list wrote it.
    ASSERT_TRUE(Validator.ValidFiles().Get("client/mods/a.jar", Info));
    EXPECT_EQ(Info.Link, "client\\Mods/A.jar");
    EXPECT_EQ(Info.Size, 5);
    EXPECT_EQ(Info.Hash, "ABC");
    ASSERT_TRUE(Validator.ValidFiles().Get("client/b.jar", Info));
    EXPECT_EQ(Info.Size, 5);
    ASSERT_TRUE(Validator.ValidFiles().Get("client/c.jar", Info));
    EXPECT_EQ(Info.Size, 0);
    EXPECT_EQ(Info.Hash, "");

    // Each successful reading replaces the whole list, so an empty array leaves no entries instead
    // of keeping the three from before.
    const TJSONValue Empty = TJSONValue::array();
    ASSERT_TRUE(Validator.ExtractValidFilesInfo(&Empty).Success());
    EXPECT_TRUE(Validator.ValidFiles().Empty());
    // The list is filled again first, otherwise the null case would pass on a list that was
    // already empty. A null pointer counts as a successful reading of no files.
    ASSERT_TRUE(Validator.ExtractValidFilesInfo(&List).Success());
    ASSERT_TRUE(Validator.ExtractValidFilesInfo(nullptr).Success());
    EXPECT_TRUE(Validator.ValidFiles().Empty());
}

struct MalformedCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* Name;
    const char* Files;
    LIST_READING_STATUS_CODE Code;
};
class MalformedFilesListTest : public ::testing::TestWithParam<MalformedCase> {};

// A reading replaces the list completely or leaves it alone. A good list of one entry is read
// first and must survive the refused one.
TEST_P(MalformedFilesListTest, IsRefusedAndLeavesThePreviousList) {
    TFilesValidator Validator;
    const TJSONValue Good = TJSONValue::parse(R"([{"path": "client/kept.jar", "size": 1, "hash": "00"}])");
    ASSERT_TRUE(Validator.ExtractValidFilesInfo(&Good).Success());

    const TJSONValue Bad = TJSONValue::parse(GetParam().Files);
    const LIST_READING_STATUS Status = Validator.ExtractValidFilesInfo(&Bad);
    EXPECT_EQ(Status.StatusCode, GetParam().Code);
    EXPECT_FALSE(Status.StatusString.empty());
    TValidFileInfo Info;
    // Both checks are needed: Get shows that the old entry survived, and the count of 1 shows that
    // nothing from the refused list came in, such as the valid client/a.jar that stands before the
    // bad element in NotAnObject.
    EXPECT_TRUE(Validator.ValidFiles().Get("client/kept.jar", Info));
    EXPECT_EQ(Validator.ValidFiles().Count(), 1);
}

// 4294967301 is 2^32 + 5, so cutting it to 32 bits would yield a believable 5, just as 2.5 could
// pass for 2. The climbing path goes one folder down and two up, which ends above its start. An
// entry without a path is reported as an unsafe path, not as malformed.
INSTANTIATE_TEST_SUITE_P(
    Lists, MalformedFilesListTest,
    ::testing::Values(
        MalformedCase{"Duplicate", R"([{"path": "Client/mods/A.jar"}, {"path": "client\\MODS\\a.jar"}])",
                      LIST_READING_STATUS_DUPLICATE},
        MalformedCase{"NotAnArray", R"({"path": "client/a.jar"})", LIST_READING_STATUS_MALFORMED},
        MalformedCase{"NotAnObject", R"([{"path": "client/a.jar"}, "client/b.jar"])", LIST_READING_STATUS_MALFORMED},
        MalformedCase{"SizeAsText", R"([{"path": "client/a.jar", "size": "5"}])", LIST_READING_STATUS_MALFORMED},
        MalformedCase{"SizeFraction", R"([{"path": "client/a.jar", "size": 2.5}])", LIST_READING_STATUS_MALFORMED},
        MalformedCase{"SizeBeyond32Bits", R"([{"path": "client/a.jar", "size": 4294967301}])", LIST_READING_STATUS_MALFORMED},
        MalformedCase{"Absolute", R"([{"path": "/etc/passwd"}])", LIST_READING_STATUS_UNSAFE_PATH},
        MalformedCase{"Climbing", R"([{"path": "client/../../outside.jar"}])", LIST_READING_STATUS_UNSAFE_PATH},
        MalformedCase{"Drive", R"([{"path": "C:\\x.jar"}])", LIST_READING_STATUS_UNSAFE_PATH},
        MalformedCase{"NoPath", R"([{"size": 1}])", LIST_READING_STATUS_UNSAFE_PATH}),
    [](const ::testing::TestParamInfo<MalformedCase>& Info) { return Info.param.Name; });

// A list of exactly MaxListEntries files is read; one file more is refused whole and the earlier list stays.
TEST(FilesListBoundTest, ReadsListsUpToTheBoundAndRefusesLongerOnes) {
    // The index makes every path distinct, so the length of the list is the only thing that can
    // get it refused.
    TJSONValue List = TJSONValue::array();
    for (std::size_t Index = 0; Index < MaxListEntries; ++Index)
        List.push_back({{"path", "client/" + std::to_string(Index)}});
    TFilesValidator Validator;
    ASSERT_TRUE(Validator.ExtractValidFilesInfo(&List).Success());
    EXPECT_EQ(Validator.ValidFiles().Count(), static_cast<int>(MaxListEntries));

    List.push_back({{"path", "client/one-more"}});
    const LIST_READING_STATUS Status = Validator.ExtractValidFilesInfo(&List);
    EXPECT_EQ(Status.StatusCode, LIST_READING_STATUS_TOO_LARGE);
    // The message spells the bound out as a number, so this text has to be kept in step with
    // MaxListEntries.
    EXPECT_EQ(Status.StatusString, "В списке больше 200000 файлов!");
    EXPECT_EQ(Validator.ValidFiles().Count(), static_cast<int>(MaxListEntries));
    TValidFileInfo Info;
    EXPECT_FALSE(Validator.ValidFiles().Get("client/one-more", Info));
}

// ---- Checked folders and add-ons ----

TEST(CheckingsReadingTest, ReadsEachFolderInOrder) {
    TFilesValidator Validator;
    // The five elements vary the type of "recursive" (text, number, boolean) and the state of
    // "exclusives" (filled, empty, absent, null), with one element that is no object at all.
    const TJSONValue Checkings = TJSONValue::parse(R"([
        {"path": "mods", "mask": "*.jar", "recursive": "TRUE", "exclusives": [{"path": "Config\\Forge.cfg"}, {"path": "options.txt"}]},
        {"path": "config", "mask": "*", "recursive": 1, "exclusives": []},
        {"path": "coremods", "recursive": true},
        "not an object",
        {"path": "x", "recursive": "yes", "exclusives": null}])");
    ASSERT_TRUE(Validator.ExtractCheckingsInfo(&Checkings).Success());
    const TCheckingsList& List = Validator.CheckingsList();
    // This must stop the test on failure, because the indexing below would run past a shorter
    // list. The element that is not an object keeps its place, so five elements give five records
    // and the order matches the JSON.
    ASSERT_EQ(List.size(), 5u);
    EXPECT_EQ(List[0].Path, "mods");
    EXPECT_EQ(List[0].Mask, "*.jar");
    EXPECT_TRUE(List[0].Recursive); // "TRUE" as text counts
    // Stops the test on a null pointer, which the next lines would otherwise dereference.
    ASSERT_NE(List[0].Exclusives, nullptr);
    EXPECT_EQ(List[0].Exclusives->Count(), 2);
    EXPECT_TRUE(List[0].Exclusives->Contains(Native("config/forge.cfg")));
    EXPECT_FALSE(List[1].Recursive);        // the number 1 does not
    EXPECT_EQ(List[1].Exclusives, nullptr); // an empty array is no set
    EXPECT_TRUE(List[2].Recursive);
    EXPECT_EQ(List[2].Mask, "");
    EXPECT_EQ(List[2].Exclusives, nullptr); // no member, no set
    EXPECT_EQ(List[3].Path, "");            // an element that is not an object reads as empty
    // Text other than a spelling of "true", here "yes", reads as false, and a null "exclusives"
    // gives no set, like an absent one.
    EXPECT_FALSE(List[4].Recursive);
    EXPECT_EQ(List[4].Exclusives, nullptr);

    // As with the file list, a null pointer is a success that empties what was read before.
    ASSERT_TRUE(Validator.ExtractCheckingsInfo(nullptr).Success());
    EXPECT_TRUE(Validator.CheckingsList().empty());
}

class AddonsReadingTest : public TClientTree {};

// The list's "enabled" is the starting state, and UpdateAddonsInfo then lays the stored choices
// over it.
TEST_F(AddonsReadingTest, TheStoredChoiceWinsOnlyWhenItIsExactlyTrueOrFalse) {
    TFilesValidator Validator;
    // Together with the values stored below, the four add-ons cover a choice that switches off,
    // one with the wrong case, one that is missing and one that switches on. The text "True" in
    // the list itself counts as enabled.
    const TJSONValue Addons = TJSONValue::parse(R"([
        {"id": "shaders", "name": "Шейдеры", "enabled": true, "files": [{"name": "mods/shaders.jar"}, {"name": "config/shaders.cfg"}]},
        {"id": "minimap", "enabled": "True"},
        {"id": "voice", "enabled": true},
        {"id": "extra", "enabled": false}])");
    ASSERT_TRUE(Validator.ExtractAddonsInfo(&Addons).Success());
    const TAddonsList& List = Validator.AddonsList();
    ASSERT_EQ(List.size(), 4u);
    EXPECT_EQ(List[0]->Name(), "Шейдеры");
    EXPECT_EQ(List[0]->Files(), (std::vector<std::string>{"mods/shaders.jar", "config/shaders.cfg"}));
    EXPECT_TRUE(List[1]->Files().empty()); // no "files": an add-on without files
    EXPECT_EQ(List[1]->Name(), "");

    const std::string Key = "Quarnel_Addons_Test";
    // The name of a stored value is "addon_" followed by the add-on's id.
    WriteRegString(Key, "addon_shaders", "false", KEY_WRITE);
    WriteRegString(Key, "addon_minimap", "False", KEY_WRITE); // not exactly "false": the list's value stays
    WriteRegString(Key, "addon_extra", "true", KEY_WRITE);
    Validator.UpdateAddonsInfo(); // no settings store given yet: the list's states stay
    EXPECT_TRUE(List[0]->Enabled());
    EXPECT_FALSE(List[3]->Enabled());
    // From here the stored values count. Shaders goes from true to false and extra from false to
    // true, the two whose stored text is exact.
    Validator.SetSettingsStoreKey(Key);
    Validator.UpdateAddonsInfo();
    EXPECT_FALSE(List[0]->Enabled());
    EXPECT_TRUE(List[1]->Enabled());
    EXPECT_TRUE(List[2]->Enabled()); // nothing stored
    EXPECT_TRUE(List[3]->Enabled());
}

// ---- Lists that would reach outside the client's folder ----

struct RefusedListCase {
    const char* Name;
    const char* Checkings;
    const char* Addons;
    const char* Files; // paths relative to the working folder
};
// TClientTree is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RefusedListTest : public TClientTree, public ::testing::WithParamInterface<RefusedListCase> {};

TEST_P(RefusedListTest, ValidationTouchesNothing) {
    // Files everywhere a careless validation could reach: in the checked folder, beside the client, above.
    Put("client/mods/unlisted.jar", "x");
    Put("other/mods/unlisted.jar", "x");
    Put("client/mods/addon.jar", "addon");
    TFilesValidator Validator;
    const TJSONValue Checkings = TJSONValue::parse(GetParam().Checkings);
    const TJSONValue Addons = TJSONValue::parse(GetParam().Addons);
    const TJSONValue Files = TJSONValue::parse(GetParam().Files);
    // These two results are not checked, since the cases differ in which list is bad. A refusal
    // has to show in Validate, whatever the caller did with the status.
    Validator.ExtractCheckingsInfo(&Checkings);
    Validator.ExtractAddonsInfo(&Addons);
    ASSERT_TRUE(Validator.ExtractValidFilesInfo(&Files).Success());

    EXPECT_EQ(Validate(Validator), VALIDATION_STATUS_LIST_ERROR);
    EXPECT_FALSE(Validator.FailureText().empty());
    // This file matches the mask "*" in mods and is not listed, so a validation that went ahead
    // would delete it. The one under other/mods is what the climbing cases aim at.
    EXPECT_TRUE(Exists("client/mods/unlisted.jar"));
    EXPECT_TRUE(Exists("other/mods/unlisted.jar"));
    EXPECT_TRUE(Exists("client/mods/addon.jar"));
    // Most cases list client/missing.jar, which is never created, so empty results show that
    // validation stopped before it compared files.
    EXPECT_TRUE(Validator.AbsentFiles().empty());
    EXPECT_TRUE(Validator.ErrorFiles().empty());
}

// Each case has one thing wrong. In DuplicateExclusive, a.cfg and A.cfg fold to the same key.
// FileOfAnotherFolder has a plain relative path that the reading accepts; only the validation
// refuses it, for lying outside the client's folder.
INSTANTIATE_TEST_SUITE_P(
    Lists, RefusedListTest,
    ::testing::Values(RefusedListCase{"ClimbingCheckedFolder", R"([{"path": "../other/mods", "mask": "*"}])", "[]",
                                      R"([{"path": "client/missing.jar", "size": 1}])"},
                      RefusedListCase{"AbsoluteCheckedFolder", R"([{"path": "/tmp", "mask": "*"}])", "[]",
                                      R"([{"path": "client/missing.jar", "size": 1}])"},
                      RefusedListCase{"DuplicateExclusive",
                                      R"([{"path": "mods", "mask": "*", "exclusives": [{"path": "a.cfg"}, {"path": "A.cfg"}]}])",
                                      "[]", R"([{"path": "client/missing.jar", "size": 1}])"},
                      RefusedListCase{"ClimbingAddonFile", R"([{"path": "mods", "mask": "*"}])",
                                      R"([{"id": "a", "enabled": false, "files": [{"name": "../other/mods/unlisted.jar"}]}])",
                                      R"([{"path": "client/mods/addon.jar", "size": 5}])"},
                      RefusedListCase{"FileOfAnotherFolder", R"([{"path": "mods", "mask": "*"}])", "[]",
                                      R"([{"path": "other/mods/unlisted.jar", "size": 1}])"}),
    [](const ::testing::TestParamInfo<RefusedListCase>& Info) { return Info.param.Name; });

class CheckedFoldersRefusalTest : public TClientTree {};

// A refused folder list is remembered. The list is empty afterwards, yet Validate must not take
// that as having no folders to check.
TEST_F(CheckedFoldersRefusalTest, LastsUntilAGoodListIsRead) {
    Put("client/mods/unlisted.jar", "x");
    TFilesValidator Validator;
    const TJSONValue Bad = TJSONValue::parse(R"([{"path": "../x", "mask": "*"}])");
    const LIST_READING_STATUS Status = Validator.ExtractCheckingsInfo(&Bad);
    EXPECT_EQ(Status.StatusCode, LIST_READING_STATUS_UNSAFE_PATH);
    EXPECT_TRUE(Validator.CheckingsList().empty());
    // The same file list passes at the end of the test, so the error that follows comes from the
    // refused folders alone.
    const TJSONValue Files = PutListed({{"client/a.jar", "a"}});
    ASSERT_TRUE(Validator.ExtractValidFilesInfo(&Files).Success());
    EXPECT_EQ(Validate(Validator), VALIDATION_STATUS_LIST_ERROR);

    // Reading a good folder list lifts the refusal without the files being read again. The deleted
    // unlisted.jar shows that the check really ran this time.
    const TJSONValue Good = TJSONValue::array({Checked("mods", "*", false)});
    ASSERT_TRUE(Validator.ExtractCheckingsInfo(&Good).Success());
    EXPECT_EQ(Validate(Validator), VALIDATION_STATUS_SUCCESS);
    EXPECT_FALSE(Exists("client/mods/unlisted.jar"));
}
