// Files compared with their listed sizes and digests through each MD5 engine this processor runs, on one
// thread and on the pool: hundreds of files of mixed sizes end at different times in the lanes, and the
// ones that differ (a byte, the size, the kind of entry) are told apart from those that match.
#include "integrity/FilesComparison.h"

#include "support/TestPaths.h"
#include "support/ReferenceCrypto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string OpenSSLHex(const std::string& Data) {
    return ReferenceCrypto::ReferenceMD5Hex(Data);
}

// How a file on disk departs from its list entry.
enum FILE_FAULT {
    FAULT_NONE,
    FAULT_BYTE,
    FAULT_LONGER_LISTED,
    FAULT_SHORTER_LISTED,
    FAULT_MISSING,
    FAULT_FOLDER,
    FAULT_UPPER_CASE
};

} // namespace

class FilesComparisonTest : public ::testing::TestWithParam<std::tuple<MD5_ENGINE_KIND, bool>> {
protected:
    void SetUp() override {
        if (!MD5EngineSupported(std::get<0>(GetParam())))
            GTEST_SKIP() << MD5EngineKindName(std::get<0>(GetParam())) << " is not supported by this processor";
    }
};
INSTANTIATE_TEST_SUITE_P(KindsAndModes, FilesComparisonTest,
                         ::testing::Combine(::testing::Values(MD5_ENGINE_PLAIN, MD5_ENGINE_AVX2, MD5_ENGINE_AVX512),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<MD5_ENGINE_KIND, bool>>& Info) {
                             return std::string(MD5EngineKindName(std::get<0>(Info.param))) +
                                    (std::get<1>(Info.param) ? "Parallel" : "Sequential");
                         });

TEST_P(FilesComparisonTest, EachFileIsJudgedOnceAndOnlyDifferencesFail) {
    TTempDir Folder;
    std::mt19937_64 Generator(7);
    // Sizes around the block's 55/56/64, the piece's size and its multiples, many small files and a few of
    // several MiB, so that lanes run dry at every point of each other's files.
    std::vector<std::size_t> Sizes = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 65535, 65536, 65537, 131072, 131071, 196609, 1000};
    std::uniform_int_distribution<std::size_t> Small(0, 150000), Large(std::size_t(1) << 20, std::size_t(3) << 20);
    for (int Index = 0; Index < 250; ++Index)
        Sizes.push_back(Index % 40 == 0 ? Large(Generator) : Small(Generator));

    std::vector<TFileComparison> Files;
    std::map<std::string, bool> Expected;
    for (std::size_t Index = 0; Index < Sizes.size(); ++Index) {
        std::string Data(Sizes[Index], '\0');
        std::uint64_t Word = 0;
        for (std::size_t At = 0; At < Data.size(); ++At, Word >>= 8)
            Data[At] = static_cast<char>(At % 8 == 0 ? (Word = Generator()) : Word);
        const std::string Relative = "f" + std::to_string(Index % 7) + "/file" + std::to_string(Index) + ".bin";
        TFileComparison File{(Folder.Path() / Relative).string(), static_cast<std::int64_t>(Data.size()), OpenSSLHex(Data)};
        // Every fifth file is faulty, each fault in turn; the rest match.
        const auto Fault = static_cast<FILE_FAULT>(Index % 5 == 0 ? 1 + (Index / 5) % 6 : 0);
        bool Same = true;
        switch (Fault) {
        case FAULT_BYTE:
            if (!Data.empty()) {
                Data[Generator() % Data.size()] ^= 0x01;
                Same = false;
            }
            break;
        case FAULT_LONGER_LISTED:
            File.Size += 1;
            Same = false;
            break;
        case FAULT_SHORTER_LISTED:
            if (!Data.empty()) {
                File.Size -= 1;
                Same = false;
            }
            break;
        case FAULT_MISSING:
        case FAULT_FOLDER:
            Same = false;
            break;
        case FAULT_UPPER_CASE:
            for (char& Digit : File.Hash)
                Digit = static_cast<char>(std::toupper(static_cast<unsigned char>(Digit)));
            break;
        case FAULT_NONE:
            break;
        }
        if (Fault == FAULT_FOLDER)
            std::filesystem::create_directories(File.FullPath);
        else if (Fault != FAULT_MISSING)
            Folder.Write(Relative, Data);
        Expected[File.FullPath] = Same;
        Files.push_back(File);
    }

    std::mutex Lock;
    std::map<std::string, bool> Judged;
    std::map<std::string, int> Calls;
    CompareFiles(Files, std::get<0>(GetParam()), std::get<1>(GetParam()), [&](const TFileComparison& File, bool Same) {
        std::lock_guard<std::mutex> Guard(Lock);
        Judged[File.FullPath] = Same;
        ++Calls[File.FullPath];
    });
    EXPECT_EQ(Judged, Expected);
    for (const auto& [Path, Count] : Calls)
        EXPECT_EQ(Count, 1) << Path;
}

TEST_P(FilesComparisonTest, NothingToCompareCallsNothing) {
    bool Called = false;
    CompareFiles({}, std::get<0>(GetParam()), std::get<1>(GetParam()), [&](const TFileComparison&, bool) { Called = true; });
    EXPECT_FALSE(Called);
}
