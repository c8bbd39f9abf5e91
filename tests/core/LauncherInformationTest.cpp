// The launcher's own hash and version, and their check against the back end's announcement.
#include "LauncherReplies.h"
#include "core/LauncherInformation.h"
#include "support/TestPaths.h"
#include "transport/JSONUtils.h"
#include "transport/cHash.h"
#include "util/FormatELF.h"
#include "util/FormatPE.h"

#include <gtest/gtest.h>

// Checks how a launcher's own hash and version are compared with announced ones, and how program
// images are recognised in raw bytes. The launcher tests write a small file to a temporary folder,
// build a TLauncherInfo from its path and pass it a JSON reply. ExtractLauncherInfo has to succeed
// before IsLauncherValid or ValidLauncherInfo is asked about that reply. The image test builds its
// bytes in memory and needs no file.
TEST(LauncherInformation, OwnHashIsTheMD5OfTheOwnFile) {
    TTempDir Dir;
    const auto Path = Dir.Write("launcher", "launcher bytes");
    EXPECT_EQ(TLauncherInfo(Path.string()).LauncherHash(), MD5Of("launcher bytes"));
    // A missing file raises no error here: the hash is still a full digest, not an empty string.
    EXPECT_EQ(TLauncherInfo((Dir.Path() / "missing").string()).LauncherHash(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(TLauncherInfo().LauncherVersion(), 0);
}

TEST(LauncherInformation, ValidityByVersionIsEqualityAndByHashIgnoresCase) {
    TTempDir Dir;
    const auto Path = Dir.Write("launcher", "own");
    TLauncherInfo Info(Path.string());
    Info.SetLauncherVersion(8);
    struct Case {
        int Announced;
        std::string Hash;
        bool ByVersion, ByHash;
    };
    // One Info serves all cases, so each extraction must replace the previous announcement. With
    // own version 8, both 7 and 9 fail by version, so a newer launcher is no more valid than an
    // older one. An empty announced hash never matches.
    for (const Case& C : {Case{8, MD5Of("own"), true, true}, Case{7, UpperCase(MD5Of("own")), false, true},
                          Case{9, MD5Of("other"), false, false}, Case{8, "", true, false}}) {
        const auto Reply = LauncherReply(C.Announced, C.Hash, "");
        ASSERT_TRUE(Info.ExtractLauncherInfo(Reply.get()));
        EXPECT_EQ(Info.IsLauncherValid(false), C.ByVersion) << C.Announced << " " << C.Hash;
        EXPECT_EQ(Info.IsLauncherValid(true), C.ByHash) << C.Announced << " " << C.Hash;
    }
}

TEST(LauncherInformation, ExtractionNeedsLauncherInfoAndClearKeepsTheOwnValues) {
    TTempDir Dir;
    TLauncherInfo Info(Dir.Write("launcher", "own").string());
    Info.SetLauncherVersion(8);
    const auto Missing = ParseJSONObject(R"({"status":"success","launcher_info":null})");
    EXPECT_FALSE(Info.ExtractLauncherInfo(Missing.get()));
    EXPECT_FALSE(Info.ExtractLauncherInfo(nullptr));
    const auto Partial = ParseJSONObject(R"({"launcher_info":{"version":"8","link64":"http://x/l"}})");
    // Extraction succeeds once launcher_info is an object; absent or wrongly typed fields fall
    // back to 0 or "".
    ASSERT_TRUE(Info.ExtractLauncherInfo(Partial.get()));
    EXPECT_EQ(Info.ValidLauncherInfo().ValidVersion, 0); // a string is not a number
    EXPECT_EQ(Info.ValidLauncherInfo().Hash, "");
    EXPECT_EQ(Info.ValidLauncherInfo().Link, "http://x/l");
    Info.Clear();
    EXPECT_EQ(Info.ValidLauncherInfo().Link, "");
    EXPECT_EQ(Info.LauncherVersion(), 8);
    EXPECT_EQ(Info.LauncherHash(), MD5Of("own"));
}

TEST(ExecutableImages, PEHeadersAreCheckedBeyondTheirFirstBytes) {
    // "MZ", e_lfanew at 0x3C, then "PE\0\0", machine, sections, ..., characteristics at +22.
    auto Image = [](std::uint16_t Machine, std::uint16_t Characteristics, std::uint32_t Offset = 0x80) {
        TBytes Data(0x200, 0);
        Data[0] = 'M';
        Data[1] = 'Z';
        for (int I = 0; I < 4; ++I)
            Data[0x3C + I] = static_cast<std::uint8_t>(Offset >> (8 * I));
        // The sum is made in 64 bits: in 32 bits 0xFFFFFFF0 + 24 would wrap to 8, pass, and write
        // outside Data. For 0x1F0 it gives 520, above 512, so no header is written.
        if (std::uint64_t(Offset) + 24 <= Data.size()) {
            Data[Offset] = 'P';
            Data[Offset + 1] = 'E';
            Data[Offset + 4] = static_cast<std::uint8_t>(Machine);
            Data[Offset + 5] = static_cast<std::uint8_t>(Machine >> 8);
            Data[Offset + 22] = static_cast<std::uint8_t>(Characteristics);
            Data[Offset + 23] = static_cast<std::uint8_t>(Characteristics >> 8);
        }
        return Data;
    };
    // 0x0022 includes the executable bit 0x0002; the DLL case below adds 0x2000.
    EXPECT_TRUE(IsPEExecutableImage(Image(0x8664, 0x0022)));
    EXPECT_FALSE(IsPEExecutableImage(Image(0x8664, 0x2022)));             // a DLL
    EXPECT_FALSE(IsPEExecutableImage(Image(0x8664, 0x0020)));             // not marked executable
    EXPECT_FALSE(IsPEExecutableImage(Image(0x014C, 0x0102)));             // 32-bit
    EXPECT_FALSE(IsPEExecutableImage(Image(0x8664, 0x0022, 0x1F0)));      // header beyond the data
    EXPECT_FALSE(IsPEExecutableImage(Image(0x8664, 0x0022, 0xFFFFFFF0))); // offset that would wrap
    EXPECT_FALSE(IsPEExecutableImage(BytesOf(std::string("MZP\0", 4))));
    EXPECT_FALSE(IsPEExecutableImage({}));
    EXPECT_FALSE(IsELFExecutableImage(Image(0x8664, 0x0022)));
    // The literal is split because \x takes every hex digit after it and would swallow the E.
    EXPECT_FALSE(IsELFExecutableImage(BytesOf("\x7F"
                                              "ELF")));
}
