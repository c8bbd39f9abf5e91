#include "util/PathSafety.h"

#include <gtest/gtest.h>

struct PathCase {
    const char* Path;
    bool Safe;
};
class PathSafety : public ::testing::TestWithParam<PathCase> {};
TEST_P(PathSafety, OnlyPathsBelowTheFolderPass) {
    EXPECT_EQ(IsSafeRelativePath(GetParam().Path), GetParam().Safe);
}
INSTANTIATE_TEST_SUITE_P(Paths, PathSafety,
                         ::testing::Values(PathCase{"clients/main", true}, PathCase{"clients\\main\\mods\\a.jar", true},
                                           PathCase{"a//b", true}, PathCase{"./a", true}, PathCase{"a..b/c", true},
                                           PathCase{"..a", true}, PathCase{"", false}, PathCase{"/etc/passwd", false},
                                           PathCase{"\\\\server\\share", false}, PathCase{"C:\\Windows", false},
                                           PathCase{"c:relative", false}, PathCase{"http://host/x", false}, PathCase{"..", false},
                                           PathCase{"../x", false}, PathCase{"a/../../x", false}, PathCase{"a\\..\\b", false},
                                           PathCase{"a/..", false}));

TEST(PathSafety, EmptyIsAllowedOnlyWhereItNamesTheFolderItself) {
    EXPECT_TRUE(IsSafeRelativePathOrEmpty(""));
    EXPECT_FALSE(IsSafeRelativePathOrEmpty("../x"));
    EXPECT_FALSE(IsSafeRelativePath(std::string("a\0b", 3)));
}
