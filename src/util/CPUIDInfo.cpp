/*
 * Asks the processor through CPUID which instruction sets it offers and turns the raw register
 * bits into named flags. Reading and decoding are kept apart: the Read functions gather registers,
 * while the Decode functions only test the bits they are given. CPUFeatures and VectorUnits each
 * keep their result in a local static, so the hardware is asked on the first call and later
 * callers share the record. On a target that is not x86, ReadCPUID yields zeros and every flag
 * stays false.
 */
#include "util/CPUIDInfo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QUARNEL_HAS_CPUID 1
#elif defined(_M_X64) || defined(_M_IX86)
#include <intrin.h>
#define QUARNEL_HAS_CPUID 1
#else
#define QUARNEL_HAS_CPUID 0
#endif

namespace {

constexpr std::uint32_t ExtendedLeafBase = 0x80000000u;
constexpr std::uint32_t ExtendedFeaturesLeaf = 0x80000001u;

bool Bit(std::uint32_t Value, int Index) {
    return ((Value >> Index) & 1u) != 0;
}

#if QUARNEL_HAS_CPUID
TCPUIDRegisters ExecuteCPUID(std::uint32_t Leaf, std::uint32_t SubLeaf) {
    TCPUIDRegisters Registers;
#if defined(__x86_64__) || defined(__i386__)
    unsigned A = 0, B = 0, C = 0, D = 0;
    __cpuid_count(Leaf, SubLeaf, A, B, C, D);
    Registers = {A, B, C, D};
#else
    int Values[4] = {};
    __cpuidex(Values, static_cast<int>(Leaf), static_cast<int>(SubLeaf));
    Registers = {static_cast<std::uint32_t>(Values[0]), static_cast<std::uint32_t>(Values[1]),
                 static_cast<std::uint32_t>(Values[2]), static_cast<std::uint32_t>(Values[3])};
#endif
    return Registers;
}

// XCR0, the register state the system saves on a thread switch. Only valid when leaf 1 ECX bit 27 is set.
std::uint64_t ReadXCR0() {
#if defined(__x86_64__) || defined(__i386__)
    std::uint32_t Low = 0, High = 0;
    // XGETBV takes the register number in ECX, here 0, and returns the two halves in EDX and EAX.
    // It raises an invalid-opcode fault where the system has not enabled it.
    __asm__ volatile("xgetbv" : "=a"(Low), "=d"(High) : "c"(0));
    return (static_cast<std::uint64_t>(High) << 32) | Low;
#else
    return _xgetbv(0);
#endif
}
#endif

} // namespace

TCPUIDRegisters ReadCPUID(std::uint32_t Leaf) {
    // This suits leaves that ignore ECX, such as leaf 1. Leaf 7 needs the other overload, as
    // ReadCPUID(7) would ask for sub-leaf 7 instead of 0.
    return ReadCPUID(Leaf, Leaf);
}

TCPUIDRegisters ReadCPUID(std::uint32_t Leaf, std::uint32_t SubLeaf) {
#if QUARNEL_HAS_CPUID
    // Leaves beyond the maximum return the data of the highest basic leaf on Intel processors, so the
    // range is checked first: 0 reports the highest basic leaf, 0x80000000 the highest extended one.
    const std::uint32_t RangeBase = Leaf >= ExtendedLeafBase ? ExtendedLeafBase : 0;
    const std::uint32_t MaxLeaf = ExecuteCPUID(RangeBase, 0).EAX;
    // The base leaf skips the test because it is the one that reports the maximum. For Leaf
    // 0x80000001, a reported maximum of 0x80000008 passes and 0x80000000 gives four zeros.
    if (Leaf != RangeBase && MaxLeaf < Leaf)
        return {};
    return ExecuteCPUID(Leaf, SubLeaf);
#else
    (void)Leaf;
    (void)SubLeaf;
    return {};
#endif
}

TCPUFeatures DecodeCPUFeatures(std::uint32_t Leaf1ECX, std::uint32_t Leaf1EDX, std::uint32_t ExtendedLeafEDX) {
    TCPUFeatures Features;
    Features.MMX = Bit(Leaf1EDX, 23);
    Features.SSE = Bit(Leaf1EDX, 25);
    Features.SSE2 = Bit(Leaf1EDX, 26);
    Features.SSE3 = Bit(Leaf1ECX, 0);
    Features.SSSE3 = Bit(Leaf1ECX, 9);
    Features.SSE41 = Bit(Leaf1ECX, 19);
    Features.SSE42 = Bit(Leaf1ECX, 20);
    Features.RDTSCP = Bit(ExtendedLeafEDX, 27);
    Features.AVX = Bit(Leaf1ECX, 28);
    Features.AES = Bit(Leaf1ECX, 25);
    Features.FMA = Bit(Leaf1ECX, 12);
    return Features;
}

TCPUFeatures ReadCPUFeatures() {
    const TCPUIDRegisters Leaf1 = ReadCPUID(1);
    const TCPUIDRegisters Extended = ReadCPUID(ExtendedFeaturesLeaf);
    return DecodeCPUFeatures(Leaf1.ECX, Leaf1.EDX, Extended.EDX);
}

const TCPUFeatures& CPUFeatures() {
    // A local static is initialised once even when several threads arrive together; the others
    // wait until it is complete.
    static const TCPUFeatures Features = ReadCPUFeatures();
    return Features;
}

void FillCPUFeatures() {
    (void)CPUFeatures();
}

TVectorUnits DecodeVectorUnits(std::uint32_t Leaf1ECX, std::uint32_t Leaf7EBX, std::uint64_t XCR0) {
    TVectorUnits Units;
    if (!Bit(Leaf1ECX, 27) || !Bit(Leaf1ECX, 28))
        return Units;
    constexpr std::uint64_t YMMState = 0x6;  // XMM and the upper halves of YMM
    constexpr std::uint64_t ZMMState = 0xE0; // opmask, the upper halves of ZMM0-15, ZMM16-31
    // Both bits are required: an XCR0 of 0x3 leaves 0x2 after the mask and fails, 0x7 passes.
    if ((XCR0 & YMMState) != YMMState)
        return Units;
    Units.AVX2 = Bit(Leaf7EBX, 5);
    // An XCR0 of 0xE7 satisfies both masks, while 0x7 allows AVX2 alone.
    Units.AVX512F = Units.AVX2 && Bit(Leaf7EBX, 16) && (XCR0 & ZMMState) == ZMMState;
    return Units;
}

TVectorUnits ReadVectorUnits() {
#if QUARNEL_HAS_CPUID
    const std::uint32_t Leaf1ECX = ReadCPUID(1).ECX;
    // Bit 27 must be tested before the read, or XGETBV could fault; the 0 used instead makes the
    // decoder report no units.
    const std::uint64_t XCR0 = Bit(Leaf1ECX, 27) ? ReadXCR0() : 0;
    return DecodeVectorUnits(Leaf1ECX, ReadCPUID(7, 0).EBX, XCR0);
#else
    return {};
#endif
}

const TVectorUnits& VectorUnits() {
    static const TVectorUnits Units = ReadVectorUnits();
    return Units;
}
