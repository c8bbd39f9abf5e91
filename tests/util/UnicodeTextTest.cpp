/*
 * Checks the conversion of UTF-8 to UTF-16, including malformed input, and decodes well-formed
 * rows one code point at a time to rebuild the same bytes.
 */
#include "util/UnicodeText.h"

#include <gtest/gtest.h>

namespace {
struct UTF16Case {
    const char* Name;
    std::string UTF8;
    std::u16string UTF16;
};
class UTF8ToUTF16Test : public ::testing::TestWithParam<UTF16Case> {};
} // namespace

TEST_P(UTF8ToUTF16Test, ConvertsWellFormedTextAndReplacesTheRest) {
    EXPECT_EQ(UTF8ToUTF16(GetParam().UTF8), GetParam().UTF16);
    // Rows with a replacement character are left out, since the bytes it stands for cannot be
    // recovered.
    if (GetParam().UTF16.find(u'\uFFFD') == std::u16string::npos) { // well-formed text survives the way back
        std::string Back;
        std::size_t At = 0, Length = 0;
        char32_t Code = 0;
        while (DecodeUTF8(GetParam().UTF8, At, Code, Length)) {
            AppendUTF8(Back, Code);
            // The caller moves the position on by the bytes just decoded. The loop ends when
            // DecodeUTF8 returns false at the end of the text.
            At += Length;
        }
        EXPECT_EQ(Back, GetParam().UTF8);
    }
}

// Each malformed byte gets its own replacement: the encoded surrogate has three bytes and gives
// three.
INSTANTIATE_TEST_SUITE_P(Texts, UTF8ToUTF16Test,
                         ::testing::Values(UTF16Case{"Ascii", "a b", u"a b"}, UTF16Case{"Cyrillic", "Игрок", u"Игрок"},
                                           UTF16Case{"ThreeBytes", "€", u"€"},
                                           UTF16Case{"FourBytesBecomeASurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                                           UTF16Case{"StrayContinuationByte", "a\x80z", u"a\uFFFDz"},
                                           UTF16Case{"OverlongSlash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                                           UTF16Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                                           UTF16Case{"CutOffAtTheEnd", "\xD0", u"\uFFFD"}),
                         [](const ::testing::TestParamInfo<UTF16Case>& Info) { return std::string(Info.param.Name); });
