// MD5 of memory blocks and files: the RFC 1321 test suite, piecewise digests, and files larger than the
// chunk in which they are read.
#include "transport/cHash.h"

#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The size is cast to the signed 32-bit type the size parameter uses. The longest text hashed here
// has 2,621,440 bytes, so nothing is cut off.
std::string HexOf(const std::string& Text) {
    return DigestToHex(CalcMD5(Text.data(), static_cast<std::int32_t>(Text.size())));
}

// A fixed seed gives the same bytes on each run, since the standard defines what mt19937 yields.
// Bytes are taken from the low 8 bits of each draw, so zeros and values above 127 occur as well.
std::string PseudoRandomText(std::size_t Size, unsigned Seed) {
    std::mt19937 Generator(Seed);
    std::string Text(Size, '\0');
    for (auto& Char : Text)
        Char = static_cast<char>(Generator() & 0xFF);
    return Text;
}

} // namespace

struct VectorCase {
    std::string Message;
    const char* Digest;
};
class MD5TestSuite : public ::testing::TestWithParam<VectorCase> {};

TEST_P(MD5TestSuite, MatchesTheReferenceDigest) {
    EXPECT_EQ(HexOf(GetParam().Message), GetParam().Digest);
    // The same message fed a byte at a time.
    TMD5Context Context;
    // The empty message makes no Update call at all, so Final then runs on a fresh context. The
    // 62-character message leaves no room in its block for the padding byte and the 8-byte length,
    // and the 80-character one crosses a block boundary.
    for (const char Char : GetParam().Message)
        ASSERT_TRUE(Context.Update(&Char, 1));
    TMD5Digest Digest{};
    ASSERT_TRUE(Context.Final(Digest));
    EXPECT_EQ(DigestToHex(Digest), GetParam().Digest);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc1321, MD5TestSuite,
    ::testing::Values(VectorCase{"", "d41d8cd98f00b204e9800998ecf8427e"}, VectorCase{"a", "0cc175b9c0f1b6a831c399e269772661"},
                      VectorCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                      VectorCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                      VectorCase{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                      VectorCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                 "d174ab98d277d9f5a5611c2c9f419d9f"},
                      VectorCase{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                                 "57edf4a22be3c955ac49da2e2107b67a"}));

TEST(CalcMD5, NegativeSizeCountsAsEmpty) {
    const char Block[] = "not hashed";
    // Taken as unsigned, -1 would become a huge length and the read would run far past these 11
    // bytes.
    EXPECT_EQ(DigestToHex(CalcMD5(Block, -1)), "d41d8cd98f00b204e9800998ecf8427e");
    // INT32_MIN has no positive counterpart in 32 bits, so negating the size would not help here.
    EXPECT_EQ(DigestToHex(CalcMD5(Block, INT32_MIN)), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(DigestToHex(CalcMD5(nullptr, 0)), "d41d8cd98f00b204e9800998ecf8427e");
}

// MD5 works on 64-byte blocks and pads the last one; pieces that straddle those boundaries must give the
// one-shot digest.
TEST(TMD5Context, PiecesGiveTheOneShotDigest) {
    const std::string Data = PseudoRandomText(1000, 1);
    const std::string Expected = HexOf(Data);
    TMD5Context Context;
    for (const std::size_t Piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 999u, 1000u}) {
        // The previous turn ended in Final, which closes the context; without this the next Update
        // would be refused.
        Context.Reset();
        // The last piece is cut to what is left: with pieces of 999 the second one is a single
        // byte.
        for (std::size_t Offset = 0; Offset < Data.size(); Offset += Piece)
            ASSERT_TRUE(Context.Update(Data.data() + Offset, std::min(Piece, Data.size() - Offset)));
        TMD5Digest Digest{};
        ASSERT_TRUE(Context.Final(Digest));
        EXPECT_EQ(DigestToHex(Digest), Expected) << "pieces of " << Piece;
    }
    // A finished context takes nothing more until it is reset.
    TMD5Digest Digest{};
    EXPECT_FALSE(Context.Update("x", 1));
    EXPECT_FALSE(Context.Final(Digest));
    EXPECT_EQ(Digest, TMD5Digest{});
}

TEST(CalcFileMD5, HashesFilesOfEverySizeLikeMemory) {
    TTempDir Folder;
    // Around the 1 MiB read chunk, and several chunks long.
    for (const std::size_t Size : {std::size_t(0), std::size_t(1), std::size_t(1 << 20) - 1, std::size_t(1 << 20),
                                   std::size_t(1 << 20) + 1, std::size_t(5 << 20) / 2}) {
        // The size doubles as the seed, so files of different sizes also differ in content.
        const std::string Contents = PseudoRandomText(Size, static_cast<unsigned>(Size));
        const auto Path = Folder.Write("file_" + std::to_string(Size) + ".bin", Contents);
        TMD5Digest Digest{};
        ASSERT_TRUE(CalcFileMD5(Path.string(), Digest)) << Size;
        EXPECT_EQ(DigestToHex(Digest), HexOf(Contents)) << Size;
    }
    // Names are UTF-8.
    const auto Cyrillic = Folder.Write("клиент/мод.jar", "jar");
    TMD5Digest Digest{};
    ASSERT_TRUE(CalcFileMD5(Cyrillic.string(), Digest));
    EXPECT_EQ(DigestToHex(Digest), HexOf("jar"));
}

TEST(CalcFileMD5, FailsForWhatCannotBeRead) {
    TTempDir Folder;
    Folder.Write("sub/file", "x");
    // A file that does not exist, a folder, and a path that goes on below a regular file.
    for (const auto& Path : {Folder.Path() / "missing.bin", Folder.Path() / "sub", Folder.Path() / "sub" / "file" / "x"}) {
        TMD5Digest Digest;
        // Filled with a non-zero byte, so the comparison below shows that a failed call clears the
        // digest.
        Digest.fill(0x5A);
        EXPECT_FALSE(CalcFileMD5(Path.string(), Digest)) << Path;
        EXPECT_EQ(Digest, TMD5Digest{}) << Path;
    }
}
