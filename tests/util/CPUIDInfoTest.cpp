#include "util/CPUIDInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

// One bit set at a time: exactly one flag may follow it, so a wrong bit, a wrong register or a flag
// derived from another (SSE4.2 implying SSE4.1) shows up.
enum CPUID_REGISTER { LEAF1_ECX, LEAF1_EDX, EXTENDED_EDX };
struct FeatureBitCase {
    const char* Flag;
    CPUID_REGISTER Register;
    int Bit;
    bool TCPUFeatures::*Member;
    friend void PrintTo(const FeatureBitCase& Case, std::ostream* Out) { *Out << Case.Flag; }
};
class CPUFeatureBits : public ::testing::TestWithParam<FeatureBitCase> {};
TEST_P(CPUFeatureBits, EachFlagIsItsOwnBitAndNothingElse) {
    const FeatureBitCase& Case = GetParam();
    const std::uint32_t Mask = 1u << Case.Bit;
    const TCPUFeatures Decoded = DecodeCPUFeatures(Case.Register == LEAF1_ECX ? Mask : 0, Case.Register == LEAF1_EDX ? Mask : 0,
                                                   Case.Register == EXTENDED_EDX ? Mask : 0);
    TCPUFeatures Expected;
    Expected.*Case.Member = true;
    EXPECT_EQ(Decoded, Expected) << Case.Flag;

    // And with every other bit of the three registers set, the flag alone drops out.
    const TCPUFeatures AllButOne =
        DecodeCPUFeatures(Case.Register == LEAF1_ECX ? ~Mask : ~0u, Case.Register == LEAF1_EDX ? ~Mask : ~0u,
                          Case.Register == EXTENDED_EDX ? ~Mask : ~0u);
    EXPECT_FALSE(AllButOne.*Case.Member) << Case.Flag;
}
INSTANTIATE_TEST_SUITE_P(Flags, CPUFeatureBits,
                         ::testing::Values(FeatureBitCase{"MMX", LEAF1_EDX, 23, &TCPUFeatures::MMX},
                                           FeatureBitCase{"SSE", LEAF1_EDX, 25, &TCPUFeatures::SSE},
                                           FeatureBitCase{"SSE2", LEAF1_EDX, 26, &TCPUFeatures::SSE2},
                                           FeatureBitCase{"SSE3", LEAF1_ECX, 0, &TCPUFeatures::SSE3},
                                           FeatureBitCase{"SSSE3", LEAF1_ECX, 9, &TCPUFeatures::SSSE3},
                                           FeatureBitCase{"SSE41", LEAF1_ECX, 19, &TCPUFeatures::SSE41},
                                           FeatureBitCase{"SSE42", LEAF1_ECX, 20, &TCPUFeatures::SSE42},
                                           FeatureBitCase{"RDTSCP", EXTENDED_EDX, 27, &TCPUFeatures::RDTSCP},
                                           FeatureBitCase{"AVX", LEAF1_ECX, 28, &TCPUFeatures::AVX},
                                           FeatureBitCase{"AES", LEAF1_ECX, 25, &TCPUFeatures::AES},
                                           FeatureBitCase{"FMA", LEAF1_ECX, 12, &TCPUFeatures::FMA}),
                         [](const ::testing::TestParamInfo<FeatureBitCase>& Info) { return std::string(Info.param.Flag); });

TEST(CPUFeatures, NoBitsNoFlags) {
    EXPECT_EQ(DecodeCPUFeatures(0, 0, 0), TCPUFeatures{});
}

#if defined(__x86_64__)
namespace {
// The "flags" line of /proc/cpuinfo: the kernel's view of the same CPUID bits.
std::set<std::string> KernelCPUFlags() {
    std::ifstream CPUInfo("/proc/cpuinfo");
    std::string Line;
    while (std::getline(CPUInfo, Line)) {
        if (Line.rfind("flags", 0) != 0)
            continue;
        std::istringstream Words(Line.substr(Line.find(':') + 1));
        std::set<std::string> Flags;
        for (std::string Word; Words >> Word;)
            Flags.insert(Word);
        return Flags;
    }
    return {};
}
} // namespace

TEST(CPUFeatures, ThisProcessorAgreesWithTheKernel) {
    const std::set<std::string> Kernel = KernelCPUFlags();
    if (Kernel.empty())
        GTEST_SKIP() << "/proc/cpuinfo has no flags line";
    const TCPUFeatures& Features = CPUFeatures();
    const auto Has = [&](const char* Name) { return Kernel.count(Name) != 0; };
    EXPECT_EQ(Features.MMX, Has("mmx"));
    EXPECT_EQ(Features.SSE, Has("sse"));
    EXPECT_EQ(Features.SSE2, Has("sse2"));
    EXPECT_EQ(Features.SSE3, Has("pni"));
    EXPECT_EQ(Features.SSSE3, Has("ssse3"));
    EXPECT_EQ(Features.SSE41, Has("sse4_1"));
    EXPECT_EQ(Features.SSE42, Has("sse4_2"));
    EXPECT_EQ(Features.RDTSCP, Has("rdtscp"));
    EXPECT_EQ(Features.AVX, Has("avx"));
    EXPECT_EQ(Features.AES, Has("aes"));
    EXPECT_EQ(Features.FMA, Has("fma"));
    // Every x86-64 processor has SSE2.
    EXPECT_TRUE(Features.SSE2);
}

TEST(CPUFeatures, LeavesBeyondTheProcessorsRangeReadAsZeros) {
    const std::uint32_t MaxBasic = ReadCPUID(0).EAX;
    const std::uint32_t MaxExtended = ReadCPUID(0x80000000u).EAX;
    ASSERT_GE(MaxBasic, 1u);
    EXPECT_NE(ReadCPUID(1).EDX, 0u);
    const TCPUIDRegisters Zero;
    for (const std::uint32_t Leaf : {MaxBasic + 1, MaxExtended + 1}) {
        const TCPUIDRegisters Registers = ReadCPUID(Leaf);
        EXPECT_EQ(Registers.EAX, Zero.EAX) << std::hex << Leaf;
        EXPECT_EQ(Registers.EBX, Zero.EBX) << std::hex << Leaf;
        EXPECT_EQ(Registers.ECX, Zero.ECX) << std::hex << Leaf;
        EXPECT_EQ(Registers.EDX, Zero.EDX) << std::hex << Leaf;
    }
}
#endif

TEST(CPUFeatures, RecordIsFilledOnceAndMatchesAFreshRead) {
    const TCPUFeatures* First = &CPUFeatures();
    FillCPUFeatures();
    EXPECT_EQ(&CPUFeatures(), First);
    EXPECT_EQ(CPUFeatures(), ReadCPUFeatures());
}
