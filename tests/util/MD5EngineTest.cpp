// The MD5 engine against OpenSSL, each kind this processor runs: every length of the final block, pieces
// of every alignment, lanes that idle mid-stream, and many streams of random lengths ending at different
// times while the lanes are refilled.
#include "util/MD5Engine.h"

#include "util/Bytes.h"
#include "support/ReferenceCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using TStream = std::vector<std::uint8_t>;

TMD5Digest OpenSSLMD5(const TStream& Data) {
    return ReferenceCrypto::ReferenceMD5(Data.data(), Data.size());
}

TStream RandomStream(std::size_t Size, std::mt19937_64& Generator) {
    TStream Data(Size);
    for (std::size_t At = 0; At < Size; At += 8) {
        const std::uint64_t Word = Generator();
        for (std::size_t Byte = 0; Byte < 8 && At + Byte < Size; ++Byte)
            Data[At + Byte] = static_cast<std::uint8_t>(Word >> (8 * Byte));
    }
    return Data;
}

std::string Hex(const TMD5Digest& Digest) {
    return HexOf(Digest.data(), Digest.size(), false);
}

// One stream per lane at a time, fed in pieces of the sizes PieceSize picks; a lane that finishes takes the
// next stream of Queue. Checks each digest against OpenSSL.
template <typename TPieceSize>
void HashThroughLanes(TMD5Engine& Engine, const std::vector<TStream>& Streams, const TPieceSize& PieceSize) {
    struct TLaneJob {
        int Stream = -1;
        std::size_t At = 0;
    };
    std::vector<TLaneJob> Jobs(static_cast<std::size_t>(Engine.Lanes()));
    std::size_t Next = 0;
    std::size_t Done = 0;
    auto FeedNext = [&](int Lane) {
        TLaneJob& Job = Jobs[static_cast<std::size_t>(Lane)];
        const TStream& Data = Streams[static_cast<std::size_t>(Job.Stream)];
        const std::size_t Piece = std::min(PieceSize(), Data.size() - Job.At);
        const bool Last = Job.At + Piece == Data.size();
        ASSERT_TRUE(Engine.Feed(Lane, Data.data() + Job.At, Piece, Last));
        Job.At += Piece;
    };
    for (;;) {
        for (int Lane = 0; Lane < Engine.Lanes(); ++Lane) {
            TLaneJob& Job = Jobs[static_cast<std::size_t>(Lane)];
            if (Engine.Busy(Lane))
                continue;
            if (Job.Stream >= 0 && Engine.Finished(Lane)) {
                TMD5Digest Digest{};
                ASSERT_TRUE(Engine.Digest(Lane, Digest));
                const TStream& Data = Streams[static_cast<std::size_t>(Job.Stream)];
                ASSERT_EQ(Hex(Digest), Hex(OpenSSLMD5(Data)))
                    << "stream " << Job.Stream << " of " << Data.size() << " bytes in lane " << Lane;
                Job.Stream = -1;
                ++Done;
            }
            if (Job.Stream < 0) {
                if (Next == Streams.size())
                    continue;
                Job = TLaneJob{static_cast<int>(Next++), 0};
                Engine.Start(Lane);
            }
            FeedNext(Lane);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        bool AnyStream = false;
        for (const TLaneJob& Job : Jobs)
            AnyStream = AnyStream || Job.Stream >= 0;
        if (!AnyStream)
            break;
        Engine.Run();
    }
    EXPECT_EQ(Done, Streams.size());
}

} // namespace

class MD5EngineTest : public ::testing::TestWithParam<MD5_ENGINE_KIND> {
protected:
    void SetUp() override {
        if (!MD5EngineSupported(GetParam()))
            GTEST_SKIP() << MD5EngineKindName(GetParam()) << " is not supported by this processor";
    }
};
INSTANTIATE_TEST_SUITE_P(Kinds, MD5EngineTest, ::testing::Values(MD5_ENGINE_PLAIN, MD5_ENGINE_AVX2, MD5_ENGINE_AVX512),
                         [](const ::testing::TestParamInfo<MD5_ENGINE_KIND>& Info) {
                             return std::string(MD5EngineKindName(Info.param));
                         });

TEST_P(MD5EngineTest, HasTheLanesOfItsKind) {
    TMD5Engine Engine(GetParam());
    EXPECT_EQ(Engine.Kind(), GetParam());
    EXPECT_EQ(Engine.Lanes(), MD5EngineLanes(GetParam()));
}

TEST_P(MD5EngineTest, KnownDigests) {
    TMD5Engine Engine(GetParam());
    const std::string Text = "The quick brown fox jumps over the lazy dog";
    TMD5Digest Digest{};
    ASSERT_TRUE(Engine.Update(0, Text.data(), Text.size()));
    ASSERT_TRUE(Engine.Final(0, Digest));
    EXPECT_EQ(Hex(Digest), "9e107d9d372bb6826bd81d3542a419d6");
    Engine.Start(0);
    ASSERT_TRUE(Engine.Final(0, Digest));
    EXPECT_EQ(Hex(Digest), "d41d8cd98f00b204e9800998ecf8427e");
}

// Lengths 0..200 cover every length of the last block (0..63) and both sides of 55/56 (where the length
// stops fitting into the last block) and of 64, in the first, second and third block; each lane gets its own.
TEST_P(MD5EngineTest, EveryLengthOfTheFinalBlockInOnePiece) {
    TMD5Engine Engine(GetParam());
    std::mt19937_64 Generator(1);
    std::vector<TStream> Streams;
    for (std::size_t Length = 0; Length <= 200; ++Length)
        Streams.push_back(RandomStream(Length, Generator));
    HashThroughLanes(Engine, Streams, [] { return std::size_t(1) << 30; });
}

// The same lengths fed in pieces that split blocks at every offset, empty pieces included.
TEST_P(MD5EngineTest, PiecesThatSplitBlocksAnywhere) {
    TMD5Engine Engine(GetParam());
    std::mt19937_64 Generator(2);
    std::vector<TStream> Streams;
    for (std::size_t Length = 0; Length <= 300; ++Length)
        Streams.push_back(RandomStream(Length, Generator));
    std::mt19937 Pieces(3);
    HashThroughLanes(Engine, Streams, [&] { return std::size_t(Pieces() % 140); });
}

// Many streams of random lengths up to 3 MiB (and many short ones), read in pieces of 64 KiB or odd sizes:
// lanes end at different times and are refilled while the others go on.
TEST_P(MD5EngineTest, ManyStreamsEndingAtDifferentTimes) {
    std::mt19937_64 Generator(4);
    std::vector<TStream> Streams;
    std::uniform_int_distribution<std::size_t> Large(0, std::size_t(3) << 20), Small(0, 5000);
    for (int Index = 0; Index < 120; ++Index)
        Streams.push_back(RandomStream(Index % 4 == 0 ? Large(Generator) : Small(Generator), Generator));
    for (const bool OddPieces : {false, true}) {
        TMD5Engine Engine(GetParam());
        std::mt19937 Pieces(5);
        HashThroughLanes(Engine, Streams, [&] { return OddPieces ? 1 + std::size_t(Pieces() % 100000) : std::size_t(65536); });
    }
}

// A lane left waiting for its next piece keeps its place while the other lanes run alone.
TEST_P(MD5EngineTest, AnIdleLaneKeepsItsStreamWhileOthersRun) {
    TMD5Engine Engine(GetParam());
    std::mt19937_64 Generator(6);
    const TStream Waiting = RandomStream(1000, Generator), Running = RandomStream(100000, Generator);
    const int Idle = Engine.Lanes() - 1;
    ASSERT_TRUE(Engine.Update(Idle, Waiting.data(), 333));
    if (Idle != 0) {
        TMD5Digest Digest{};
        ASSERT_TRUE(Engine.Update(0, Running.data(), Running.size()));
        ASSERT_TRUE(Engine.Final(0, Digest));
        EXPECT_EQ(Hex(Digest), Hex(OpenSSLMD5(Running)));
    }
    ASSERT_TRUE(Engine.Update(Idle, Waiting.data() + 333, Waiting.size() - 333));
    TMD5Digest Digest{};
    ASSERT_TRUE(Engine.Final(Idle, Digest));
    EXPECT_EQ(Hex(Digest), Hex(OpenSSLMD5(Waiting)));
}

TEST_P(MD5EngineTest, ABusyOrEndedLaneTakesNoMoreAndRestartsCleanly) {
    TMD5Engine Engine(GetParam());
    const std::string Text(1000, 'x');
    ASSERT_TRUE(Engine.Feed(0, Text.data(), Text.size(), false));
    EXPECT_FALSE(Engine.Feed(0, Text.data(), Text.size(), false)); // not consumed yet
    EXPECT_FALSE(Engine.Finished(0));
    TMD5Digest Digest{};
    EXPECT_FALSE(Engine.Digest(0, Digest));
    while (Engine.Busy(0))
        Engine.Run();
    ASSERT_TRUE(Engine.Final(0, Digest));
    EXPECT_FALSE(Engine.Feed(0, Text.data(), 1, true)); // ended
    EXPECT_EQ(Hex(Digest), Hex(OpenSSLMD5(TStream(Text.begin(), Text.end()))));
    // Start drops whatever the lane held, ended or halfway.
    Engine.Start(0);
    ASSERT_TRUE(Engine.Update(0, Text.data(), 10));
    Engine.Start(0);
    ASSERT_TRUE(Engine.Final(0, Digest));
    EXPECT_EQ(Hex(Digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5EngineKinds, FallBackToTheWidestKindThisMachineRuns) {
    EXPECT_EQ(SupportedMD5EngineKind(MD5_ENGINE_PLAIN), MD5_ENGINE_PLAIN);
    const MD5_ENGINE_KIND Widest = SupportedMD5EngineKind(MD5_ENGINE_AVX512);
    EXPECT_TRUE(MD5EngineSupported(Widest));
    if (MD5EngineSupported(MD5_ENGINE_AVX512)) {
        EXPECT_EQ(Widest, MD5_ENGINE_AVX512);
    }
    EXPECT_EQ(TMD5Engine(MD5_ENGINE_AVX512).Kind(), Widest);
    EXPECT_EQ(SupportedMD5EngineKind(MD5_ENGINE_AVX2), MD5EngineSupported(MD5_ENGINE_AVX2) ? MD5_ENGINE_AVX2 : MD5_ENGINE_PLAIN);
}

// QUARNEL_MD5_ENGINE lowers the default kind; the suite runs once more with it set (see tests/md5engine.cmake).
TEST(MD5EngineKinds, TheEnvironmentSwitchLowersTheDefault) {
    const char* Forced = std::getenv("QUARNEL_MD5_ENGINE");
    const std::string Name = Forced ? Forced : "";
    MD5_ENGINE_KIND Expected = SupportedMD5EngineKind(MD5_ENGINE_AVX512);
    if (Name == "plain")
        Expected = MD5_ENGINE_PLAIN;
    else if (Name == "avx2")
        Expected = SupportedMD5EngineKind(MD5_ENGINE_AVX2);
    EXPECT_EQ(DefaultMD5EngineKind(), Expected) << "QUARNEL_MD5_ENGINE=" << Name;
    EXPECT_EQ(TMD5Engine().Kind(), Expected);
}
