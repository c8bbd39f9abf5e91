// Path and string helpers: the edges the validator, the HTTP sender and the launch rely on.
#include "util/StringsAPI.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#ifdef _WIN32
#include <cwchar>

#include <windows.h>

#include <shellapi.h>
#endif

struct ReplaceCase {
    const char* Text;
    const char* Search;
    const char* Replacement;
    const char* Expected;
    bool Found;
};
class ReplaceAllTest : public ::testing::TestWithParam<ReplaceCase> {};
TEST_P(ReplaceAllTest, ReplacesWithoutOverlapOrRescanning) {
    const ReplaceCase& C = GetParam();
    EXPECT_EQ(ReplaceAll(C.Text, C.Search, C.Replacement), C.Expected);
    // Starting from the opposite of the expected value makes a call that never writes the flag
    // fail, in rows that find nothing as well as in rows that do.
    bool Found = !C.Found;
    EXPECT_EQ(ReplaceAllFound(C.Text, C.Search, C.Replacement, Found), C.Expected);
    EXPECT_EQ(Found, C.Found);
}
// In "aaa" the first two letters become "a" and the search goes on at the third, which alone
// cannot match "aa", so the result is "aa". In the last row an empty replacement deletes both
// letters and still counts as found, so an empty result says nothing about the flag.
INSTANTIATE_TEST_SUITE_P(Edges, ReplaceAllTest,
                         ::testing::Values(ReplaceCase{"a b  c", " ", "%20", "a%20b%20%20c", true},
                                           ReplaceCase{"aaa", "aa", "a", "aa", true}, // no overlap
                                           ReplaceCase{"ab", "a", "aa", "aab", true}, // replacement not rescanned
                                           ReplaceCase{"abc", "", "x", "abc", false}, // empty search
                                           ReplaceCase{"abc", "d", "x", "abc", false},
                                           ReplaceCase{"ABC", "b", "x", "ABC", false}, // case-sensitive
                                           ReplaceCase{"", "a", "b", "", false}, ReplaceCase{"xx", "x", "", "", true}));

// An empty prefix counts as a match. A prefix longer than the text does not, even where the text
// agrees with its beginning, as "ab" does with "abc".
TEST(StartsWithIgnoreCaseTest, FoldsOnlyASCIILetters) {
    EXPECT_TRUE(StartsWithIgnoreCase("HTTPS://host", "https://"));
    EXPECT_TRUE(StartsWithIgnoreCase("abc", ""));
    EXPECT_FALSE(StartsWithIgnoreCase("ab", "abc"));
    EXPECT_TRUE(StartsWithIgnoreCase("Привет", "Привет"));
    EXPECT_FALSE(StartsWithIgnoreCase("Привет", "привет")); // Cyrillic is compared exactly
}

struct AfterCase {
    const char* Text;
    const char* Part;
    bool Result;
    const char* Rest;
};
class SubstringAfterTest : public ::testing::TestWithParam<AfterCase> {};
TEST_P(SubstringAfterTest, TakesTheRestAfterTheFirstOccurrence) {
    // The old content must be gone after a failed call too: every false row expects an empty Rest.
    std::string Rest = "stale";
    EXPECT_EQ(SubstringAfter(GetParam().Text, GetParam().Part, Rest), GetParam().Result);
    EXPECT_EQ(Rest, GetParam().Rest);
}
// In "abcabc" the first "b" is at index 1, so the rest is "cabc". An empty rest is ambiguous and
// only the result tells the cases apart: "c" ends "abc" and gives true, while a part equal to the
// whole text gives false.
INSTANTIATE_TEST_SUITE_P(Edges, SubstringAfterTest,
                         ::testing::Values(AfterCase{"abcabc", "b", true, "cabc"}, AfterCase{"abc", "abc", false, ""},
                                           AfterCase{"ab", "abc", false, ""}, AfterCase{"abc", "", false, ""},
                                           AfterCase{"abc", "x", false, ""}, AfterCase{"abc", "c", true, ""}));

struct PathCase {
    const char* Full;
    const char* Base;
    const char* Expected;
};
// Text with '/' in the system's own delimiter: the local form the cases expect.
std::string LocalForm(std::string Text) {
    std::replace(Text.begin(), Text.end(), '/', LocalPathDelimiter());
    return Text;
}

class RelativePathTest : public ::testing::TestWithParam<PathCase> {};
TEST_P(RelativePathTest, IsLowerCaseLocalFormAfterTheBase) {
    // Only the expected text is converted. Full and Base go in with mixed case and mixed
    // delimiters, so RelativePath itself has to bring both to one form before it compares them.
    EXPECT_EQ(RelativePath(GetParam().Full, GetParam().Base), LocalForm(GetParam().Expected));
}
// The end of the base decides how the result starts: "/games/client" leaves "/mods/a.jar", while
// "/games/client/" also takes the delimiter and leaves "mods/a.jar". An empty result covers both a
// base that is not found and a path equal to its base. Lower case reaches only ASCII letters, so
// "/Моды" keeps its capital.
INSTANTIATE_TEST_SUITE_P(Edges, RelativePathTest,
                         ::testing::Values(PathCase{"/Games/Client/Mods/A.jar", "/games/client", "/mods/a.jar"},
                                           PathCase{"/Games/Client/Mods/A.jar", "/games/client/", "mods/a.jar"},
                                           PathCase{"C:\\Games\\Client\\Mods\\A.jar", "C:\\games\\client", "/mods/a.jar"},
                                           PathCase{"/Games//Client\\Mods/A.jar", "/games/client/", "mods/a.jar"},
                                           PathCase{"/Games/Client/Mods/A.jar", "/other", ""},
                                           PathCase{"/x/client/a/client/b", "client",
                                                    "/a/client/b"},                        // base found anywhere, first wins
                                           PathCase{"/games/client", "/games/client", ""}, // not shorter than the path
                                           PathCase{"/Игры/Клиент/Моды/A.jar", "/Игры/Клиент", "/Моды/a.jar"}));

struct SlashCase {
    const char* Text;
    bool Remote;
    const char* Expected;
};
class NormalizeSlashesTest : public ::testing::TestWithParam<SlashCase> {};
TEST_P(NormalizeSlashesTest, UnifiesAndCollapsesDelimiters) {
    // The remote form uses '/' on every system, so its expectation is taken as written. Only the
    // local form depends on the delimiter.
    const std::string Expected = GetParam().Remote ? GetParam().Expected : LocalForm(GetParam().Expected);
    EXPECT_EQ(NormalizeSlashes(GetParam().Text, GetParam().Remote), Expected);
}
INSTANTIATE_TEST_SUITE_P(Edges, NormalizeSlashesTest,
                         ::testing::Values(SlashCase{"C:/Games//client\\\\mods", false, "C:/Games/client/mods"},
                                           SlashCase{"\\\\server\\share", false, "/server/share"},
                                           SlashCase{"a///b", false, "a/b"}, SlashCase{"", false, ""},
                                           SlashCase{"proto:\\\\host\\path", true, "proto://host/path"},
                                           SlashCase{"proto://host//a\\b", true, "proto://host/a/b"},
                                           SlashCase{"http://host/files///client/", true, "http://host/files/client/"},
                                           SlashCase{"C:/x", true, "C://x"}, // any ":/" gains a second slash
                                           SlashCase{"host/a", true, "host/a"}));

struct SplitCase {
    const char* Text;
    std::vector<std::string> Pieces;
};
class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};
TEST_P(SplitStringTest, SplitsAtEachDelimiter) {
    // The leftover element shows that SplitString replaces the content of the vector and does not
    // append to it, even for empty text.
    std::vector<std::string> Pieces{"stale"};
    EXPECT_EQ(SplitString(GetParam().Text, ',', Pieces), static_cast<int>(GetParam().Pieces.size()));
    EXPECT_EQ(Pieces, GetParam().Pieces);
}
// A delimiter ends the piece before it and text running out opens no new one. So "a," gives one
// piece, "a,," gives "a" and an empty piece, and "," gives a single empty piece, while empty text
// gives none.
INSTANTIATE_TEST_SUITE_P(Edges, SplitStringTest,
                         ::testing::Values(SplitCase{"a,b", {"a", "b"}}, SplitCase{"a", {"a"}}, SplitCase{"a,", {"a"}},
                                           SplitCase{",a", {"", "a"}}, SplitCase{"a,,b", {"a", "", "b"}}, SplitCase{"", {}},
                                           SplitCase{",", {""}}, SplitCase{"a,,", {"a", ""}}));

// Empty items still count: two of them leave just the one separator between them, whereas an empty
// list gives empty text.
TEST(JoinStringsTest, PutsTheSeparatorOnlyBetweenItems) {
    EXPECT_EQ(JoinStrings({"a", "b", "c"}, ","), "a,b,c");
    EXPECT_EQ(JoinStrings({"a"}, ","), "a");
    EXPECT_EQ(JoinStrings({}, ","), "");
    EXPECT_EQ(JoinStrings({"", ""}, ", "), ", ");
}

// Cyrillic letters in UTF-8 consist of bytes above the ASCII range, so folding must leave those
// bytes untouched or the text would be damaged.
TEST(CaseFoldingTest, TouchesOnlyASCIILetters) {
    EXPECT_EQ(LowerCaseASCII("AbC-Ж.JAR"), "abc-Ж.jar");
    EXPECT_EQ(UpperCaseASCII("abc-ж.jar"), "ABC-ж.JAR");
}

struct MaskCase {
    const char* Name;
    const char* Mask;
    bool Matches;
};
class MatchesMaskTest : public ::testing::TestWithParam<MaskCase> {};
TEST_P(MatchesMaskTest, MatchesLikeFileNameSearch) {
    EXPECT_EQ(MatchesMask(GetParam().Name, GetParam().Mask), GetParam().Matches) << GetParam().Name << " ~ " << GetParam().Mask;
}
// A mask has to cover the whole name, which is why "*.jar" rejects "forge.jar.old" and an empty
// mask rejects "x". For "abcabd" and "*abd" the match begun at the first "ab" fails on "c", so the
// star must take more text and try again at the second "ab". "*.*" also accepts a name without a
// dot, and only ASCII letters ignore case.
INSTANTIATE_TEST_SUITE_P(
    Edges, MatchesMaskTest,
    ::testing::Values(MaskCase{"forge.jar", "*.jar", true}, MaskCase{"FORGE.JAR", "*.jar", true},
                      MaskCase{"forge.jar.old", "*.jar", false}, MaskCase{"a.jar", "?.jar", true},
                      MaskCase{"ab.jar", "?.jar", false}, MaskCase{"Ж.jar", "?.jar", true}, // one letter, two bytes
                      MaskCase{"Ж.jar", "ж.jar", false}, MaskCase{"anything", "*", true}, MaskCase{"", "*", true},
                      MaskCase{"noext", "*.*", true}, MaskCase{"a.b", "*.*", true}, MaskCase{"abcabd", "*abd", true},
                      MaskCase{"abcab", "*abd", false}, MaskCase{"x", "", false}, MaskCase{"aXbXc", "a*b*c", true},
                      MaskCase{"options.txt", "options.txt", true}, MaskCase{"Options.TXT", "options.txt", true}));

// Each row: an argument and the text the Windows command-line parser needs to give it back unchanged.
struct QuoteCase {
    const char* Argument;
    const char* Quoted;
};
class QuoteCommandLineArgumentTest : public ::testing::TestWithParam<QuoteCase> {};
TEST_P(QuoteCommandLineArgumentTest, QuotesOnlyWhatTheParserWouldSplitOrEat) {
    EXPECT_EQ(QuoteCommandLineArgument(GetParam().Argument), GetParam().Quoted);
#ifdef _WIN32
    // The system's own parser reads it back as the one argument it was.
    const std::wstring Line = L"program.exe " + WideFromUTF8(QuoteCommandLineArgument(GetParam().Argument));
    int Count = 0;
    // The parser treats the first word by special rules as the program name, so the argument under
    // test has to come second.
    wchar_t** Words = CommandLineToArgvW(Line.c_str(), &Count);
    ASSERT_NE(Words, nullptr);
    // More than two words would mean the argument was split, and fewer that an empty one vanished.
    // The check also has to stop the test before Words[1] is read.
    ASSERT_EQ(Count, 2);
    EXPECT_EQ(UTF8FromWide(Words[1], std::wcslen(Words[1])), GetParam().Argument);
    // The array and its strings share one allocation, so a single call releases them, and only
    // after the last use of Words.
    LocalFree(Words);
#endif
}
// Quotes are added for empty text, a space, a tab or a quote. In "C:\Program Files\" the last
// backslash is doubled, because a single one would escape the closing quote. In a\"b the backslash
// becomes two and the quote gets one of its own, which makes three in front of it.
INSTANTIATE_TEST_SUITE_P(Edges, QuoteCommandLineArgumentTest,
                         ::testing::Values(QuoteCase{"-psecret", "-psecret"}, QuoteCase{"", "\"\""},
                                           QuoteCase{"two words", "\"two words\""}, QuoteCase{"tab\there", "\"tab\there\""},
                                           QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                                           QuoteCase{"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
                                           QuoteCase{"a\\\\b", "a\\\\b"}, // backslashes not before a quote stay as they are
                                           QuoteCase{"a\\\"b", "\"a\\\\\\\"b\""}, // a backslash before a quote is doubled
                                           QuoteCase{"-pпароль", "-pпароль"},     // Cyrillic needs nothing
                                           QuoteCase{"Игры\\Мой клиент", "\"Игры\\Мой клиент\""}));
