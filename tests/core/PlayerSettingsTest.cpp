// The stored password's sealed form, checked against a form written by an independent sealer.
#include "core/PasswordStorage.h"

#include "SealedPasswordSample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

namespace {

// ---- The sealed form ---------------------------------------------------------------------------------

struct TPasswordCase {
    // Printed by the operator below, so a test report names the case instead of dumping the
    // structure.
    const char* Name;
    std::string Text;
};
std::ostream& operator<<(std::ostream& Out, const TPasswordCase& Case) {
    return Out << Case.Name;
}

class SealedPassword : public ::testing::TestWithParam<TPasswordCase> {};
TEST_P(SealedPassword, OpensToTheSamePasswordAndKeepsItsLinesShort) {
    const std::string& Password = GetParam().Text;
    const std::string Stored = SealPassword(Password, StorageKey);
    EXPECT_EQ(UnsealPassword(Stored, StorageKey), Password);
    // An empty string is found at position 0 of any text, so this check would fail for the empty
    // password.
    if (!Password.empty()) {
        EXPECT_EQ(Stored.find(Password), std::string::npos);
    }
    // 76 characters a line, CR LF between lines and none after the last.
    std::istringstream Lines(Stored);
    // getline splits at LF only, so the CR stays at the end of each line that has one.
    std::vector<std::string> Read;
    for (std::string Line; std::getline(Lines, Line);)
        Read.push_back(Line);
    // This holds for the empty password too: even that has to fill more than one line.
    ASSERT_GE(Read.size(), 2u);
    // Equality needs exactly 76 characters and then a CR. In a shorter line substr would already
    // take the CR, and the added one would make the texts differ.
    for (std::size_t I = 0; I + 1 < Read.size(); ++I)
        EXPECT_EQ(Read[I], std::string(Read[I].substr(0, 76)) + "\r") << I;
    EXPECT_LE(Read.back().size(), 76u);
    // A line break after the last line would show up here, as its CR would still be attached.
    EXPECT_NE(Read.back().back(), '\r');
}
INSTANTIATE_TEST_SUITE_P(Texts, SealedPassword,
                         ::testing::Values(TPasswordCase{"Empty", ""}, TPasswordCase{"Latin", "correct horse"},
                                           TPasswordCase{"CyrillicAndQuotes", GoldenPassword},
                                           TPasswordCase{"EscapesAndBlanks", "\"\"''\\ = \t%s\r\n"},
                                           TPasswordCase{"LongerThanTheHiddenLength", std::string(300, 'x') + "ё"}));

TEST(SealedPassword, ADamagedFormGivesAnEmptyPassword) {
    const std::string Good = GoldenStored;
    std::string WithStranger = Good;
    WithStranger[10] = '*';
    std::string WithFlippedLetter = Good;
    // The replacement always differs from the old letter and stays within the base64 alphabet, so
    // the text still decodes and the damage lies in the content. Index 100 is on the second line,
    // which starts at 78 after 76 characters and CR LF.
    WithFlippedLetter[100] = WithFlippedLetter[100] == 'A' ? 'B' : 'A';
    const std::vector<std::string> Damaged = {
        "",
        Good.substr(0, Good.size() - 4), // whole groups, but the envelope is cut short
        Good.substr(0, Good.size() - 1), // not whole groups of four
        WithStranger,
        WithFlippedLetter,
        "=" + Good.substr(1),
        SealPassword("x", StorageKey) + "\r\nAAAA", // trailing data
        "xIDEgMSA",                                 // "ĀĀĀ": characters beyond one byte
        "wA==",                                     // a lone lead byte: not UTF-8
    };
    for (const std::string& Stored : Damaged)
        EXPECT_EQ(UnsealPassword(Stored, StorageKey), "") << Stored;
}

TEST(SealedPassword, EveryByteSurvivesTheCharacterStep) {
    std::string All;
    // The counter is an int because a byte-sized one could never reach 256 and the loop would not
    // end.
    for (int Byte = 0; Byte < 256; ++Byte)
        All += static_cast<char>(Byte);
    const std::string Text = SealedBytesAsText(All);
    // The length is given explicitly, since a literal that starts with a zero byte would otherwise
    // make an empty string.
    EXPECT_EQ(Text.substr(0, 3), std::string("\0\x01\x02", 3));
    EXPECT_EQ(Text.substr(Text.size() - 4), "\xC3\xBE\xC3\xBF"); // U+00FE U+00FF
    std::string Back;
    // The comparison below means something only if the conversion succeeded, so a failure ends the
    // test here.
    ASSERT_TRUE(SealedBytesFromText(Text, Back));
    EXPECT_EQ(Back, All);
    EXPECT_FALSE(SealedBytesFromText("\xC4\x80", Back)); // U+0100 has no byte
    // The byte FF never occurs in UTF-8, and C3 on the next line is a lead byte without its
    // continuation.
    EXPECT_FALSE(SealedBytesFromText("\xFF", Back));
    EXPECT_FALSE(SealedBytesFromText("\xC3", Back));
}

} // namespace
