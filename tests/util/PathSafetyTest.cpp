/*
 * Checks the tests that decide whether a relative path stays below a folder, with forward and back
 * slashes alike. The table feeds one path per row to the basic check; the plain tests cover its
 * two variants, one accepting the empty path and one refusing paths that come back to the folder
 * itself.
 */
#include "util/PathSafety.h"

#include <gtest/gtest.h>

namespace {
struct SafetyCase {
    const char* Path;
    bool Safe;
};
class PathSafety : public ::testing::TestWithParam<SafetyCase> {};
} // namespace
TEST_P(PathSafety, OnlyPathsBelowTheFolderPass) {
    EXPECT_EQ(IsSafeRelativePath(GetParam().Path), GetParam().Safe);
}
// A ".." counts only as a whole component: "a..b/c" and "..a" pass, while "a/.." fails although it
// never climbs above the folder.
INSTANTIATE_TEST_SUITE_P(Paths, PathSafety,
                         ::testing::Values(SafetyCase{"clients/main", true}, SafetyCase{"clients\\main\\mods\\a.jar", true},
                                           SafetyCase{"a//b", true}, SafetyCase{"./a", true}, SafetyCase{"a..b/c", true},
                                           SafetyCase{"..a", true}, SafetyCase{"", false}, SafetyCase{"/etc/passwd", false},
                                           SafetyCase{"\\\\server\\share", false}, SafetyCase{"C:\\Windows", false},
                                           SafetyCase{"c:relative", false}, SafetyCase{"http://host/x", false},
                                           SafetyCase{"..", false}, SafetyCase{"../x", false}, SafetyCase{"a/../../x", false},
                                           SafetyCase{"a\\..\\b", false}, SafetyCase{"a/..", false}));

TEST(PathSafety, EmptyIsAllowedOnlyWhereItNamesTheFolderItself) {
    EXPECT_TRUE(IsSafeRelativePathOrEmpty(""));
    EXPECT_FALSE(IsSafeRelativePathOrEmpty("../x"));
    // The explicit length keeps the embedded null; without it the string would end at "a", which
    // passes.
    EXPECT_FALSE(IsSafeRelativePath(std::string("a\0b", 3)));
}

TEST(PathSafety, ASubfolderIsBelowTheFolderNotTheFolderItself) {
    for (const char* Path : {"clients/main", "./clients", "a", "a/.", ".\\a"})
        EXPECT_TRUE(IsSafeSubfolderPath(Path)) << Path;
    for (const char* Path : {"", ".", "./", "./.", ".//.", "..", "a/../..", "/a", "C:a"})
        EXPECT_FALSE(IsSafeSubfolderPath(Path)) << Path;
}
