/*
 * Checks how CPUID register values become feature flags and vector units. Tables of made-up values
 * go through the decoders, so combinations the present processor lacks are covered too. On x86-64
 * the real readings are compared with the kernel's flags list, or skipped where that list is
 * missing. Other tests cover leaves out of range and hold the stored record against a fresh
 * reading.
 */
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
// Member points to the flag's field, which lets one test body serve every row. GoogleTest finds
// PrintTo by argument lookup and shows the flag's name in place of the object's raw bytes.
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
    // For the SSE42 row, bit 20 gives 0x100000 in leaf 1's ECX and zero in the other two
    // registers.
    const std::uint32_t Mask = 1u << Case.Bit;
    const TCPUFeatures Decoded = DecodeCPUFeatures(Case.Register == LEAF1_ECX ? Mask : 0, Case.Register == LEAF1_EDX ? Mask : 0,
                                                   Case.Register == EXTENDED_EDX ? Mask : 0);
    // The whole record is compared, so a second flag raised by the same bit fails the test; this
    // needs a new TCPUFeatures to start with all flags false.
    TCPUFeatures Expected;
    Expected.*Case.Member = true;
    EXPECT_EQ(Decoded, Expected) << Case.Flag;

    // And with every other bit of the three registers set, the flag alone drops out.
    const TCPUFeatures AllButOne =
        DecodeCPUFeatures(Case.Register == LEAF1_ECX ? ~Mask : ~0u, Case.Register == LEAF1_EDX ? ~Mask : ~0u,
                          Case.Register == EXTENDED_EDX ? ~Mask : ~0u);
    EXPECT_FALSE(AllButOne.*Case.Member) << Case.Flag;
}
// The last argument names each test after its flag; GoogleTest wants unique names of letters,
// digits and underscores there, hence SSE41 without a dot.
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
        // For "flags : fpu vme" the words read are fpu and vme; >> drops the blanks around them.
        std::istringstream Words(Line.substr(Line.find(':') + 1));
        std::set<std::string> Flags;
        for (std::string Word; Words >> Word;)
            Flags.insert(Word);
        // The file has such a line for each logical processor; the first stands for all.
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
    // The kernel lists SSE3 under its older name, pni.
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

// The kernel lists avx2 and avx512f only where the processor has them and the kernel saves their registers:
// the same two conditions.
TEST(VectorUnits, ThisProcessorAgreesWithTheKernel) {
    const std::set<std::string> Kernel = KernelCPUFlags();
    if (Kernel.empty())
        GTEST_SKIP() << "/proc/cpuinfo has no flags line";
    EXPECT_EQ(VectorUnits().AVX2, Kernel.count("avx2") != 0);
    EXPECT_EQ(VectorUnits().AVX512F, Kernel.count("avx512f") != 0);
    EXPECT_EQ(VectorUnits(), ReadVectorUnits());
}

TEST(CPUFeatures, LeavesBeyondTheProcessorsRangeReadAsZeros) {
    // Leaf 0 and leaf 0x80000000 report in EAX the highest leaf of their range, so one more is the
    // first leaf outside it.
    const std::uint32_t MaxBasic = ReadCPUID(0).EAX;
    const std::uint32_t MaxExtended = ReadCPUID(0x80000000u).EAX;
    ASSERT_GE(MaxBasic, 1u);
    EXPECT_NE(ReadCPUID(1).EDX, 0u);
    const TCPUIDRegisters Zero;
    // Intel processors answer a basic leaf past the end with the data of the highest one, so zeros
    // here depend on ReadCPUID checking the range itself.
    for (const std::uint32_t Leaf : {MaxBasic + 1, MaxExtended + 1}) {
        const TCPUIDRegisters Registers = ReadCPUID(Leaf);
        EXPECT_EQ(Registers.EAX, Zero.EAX) << std::hex << Leaf;
        EXPECT_EQ(Registers.EBX, Zero.EBX) << std::hex << Leaf;
        EXPECT_EQ(Registers.ECX, Zero.ECX) << std::hex << Leaf;
        EXPECT_EQ(Registers.EDX, Zero.EDX) << std::hex << Leaf;
    }
}
#endif

// A second fill must not move the record, so that a reference taken earlier stays usable.
TEST(CPUFeatures, RecordIsFilledOnceAndMatchesAFreshRead) {
    const TCPUFeatures* First = &CPUFeatures();
    FillCPUFeatures();
    EXPECT_EQ(&CPUFeatures(), First);
    EXPECT_EQ(CPUFeatures(), ReadCPUFeatures());
}

// Everything a unit needs, then each condition taken away in turn.
struct VectorUnitsCase {
    const char* Name;
    std::uint32_t Leaf1ECX;
    std::uint32_t Leaf7EBX;
    std::uint64_t XCR0;
    // AVX2 first, then AVX512F.
    TVectorUnits Expected;
};
class VectorUnitsDecoding : public ::testing::TestWithParam<VectorUnitsCase> {};
TEST_P(VectorUnitsDecoding, EachUnitNeedsTheProcessorAndTheSystem) {
    const VectorUnitsCase& Case = GetParam();
    EXPECT_EQ(DecodeVectorUnits(Case.Leaf1ECX, Case.Leaf7EBX, Case.XCR0), Case.Expected) << Case.Name;
}
// Leaf 1 ECX: bit 27 says the system has turned on XSAVE, which reading XCR0 requires; bit 28 is
// AVX.
constexpr std::uint32_t OSXSAVEAndAVX = (1u << 27) | (1u << 28);
// Leaf 7 EBX: bit 5 is AVX2, bit 16 is AVX512F.
constexpr std::uint32_t AVX2AndAVX512F = (1u << 5) | (1u << 16);
// Bits 0 to 2 (x87, SSE, upper YMM halves) and 5 to 7 (opmasks, upper ZMM halves, ZMM16 to ZMM31).
// The rows below take some away: 0x7 lacks 5 to 7, 0xC7 lacks 5, 0xE3 lacks 2.
constexpr std::uint64_t AllStates = 0xE7;
// AVX512F is expected only together with AVX2: in NoAVX2Bit its own bit and all the states are
// present, yet both units are off. EveryOtherBitToo shows that unrelated bits change nothing.
INSTANTIATE_TEST_SUITE_P(
    Conditions, VectorUnitsDecoding,
    ::testing::Values(VectorUnitsCase{"Everything", OSXSAVEAndAVX, AVX2AndAVX512F, AllStates, {true, true}},
                      VectorUnitsCase{"EveryOtherBitToo", ~0u, ~0u, ~0ull, {true, true}},
                      VectorUnitsCase{"NoAVX512FBit", OSXSAVEAndAVX, 1u << 5, AllStates, {true, false}},
                      VectorUnitsCase{"NoZMMStateSaved", OSXSAVEAndAVX, AVX2AndAVX512F, 0x7, {true, false}},
                      VectorUnitsCase{"NoOpmaskStateSaved", OSXSAVEAndAVX, AVX2AndAVX512F, 0xC7, {true, false}},
                      VectorUnitsCase{"NoAVX2Bit", OSXSAVEAndAVX, 1u << 16, AllStates, {false, false}},
                      VectorUnitsCase{"NoYMMStateSaved", OSXSAVEAndAVX, AVX2AndAVX512F, 0xE3, {false, false}},
                      VectorUnitsCase{"NoOSXSAVE", 1u << 28, AVX2AndAVX512F, AllStates, {false, false}},
                      VectorUnitsCase{"NoAVX", 1u << 27, AVX2AndAVX512F, AllStates, {false, false}},
                      VectorUnitsCase{"Nothing", 0, 0, 0, {false, false}}),
    [](const ::testing::TestParamInfo<VectorUnitsCase>& Info) { return std::string(Info.param.Name); });
