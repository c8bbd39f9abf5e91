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
TCPUIDRegisters ExecuteCPUID(std::uint32_t Leaf) {
    TCPUIDRegisters Registers;
#if defined(__x86_64__) || defined(__i386__)
    unsigned A = 0, B = 0, C = 0, D = 0;
    __cpuid_count(Leaf, Leaf, A, B, C, D);
    Registers = {A, B, C, D};
#else
    int Values[4] = {};
    __cpuidex(Values, static_cast<int>(Leaf), static_cast<int>(Leaf));
    Registers = {static_cast<std::uint32_t>(Values[0]), static_cast<std::uint32_t>(Values[1]),
                 static_cast<std::uint32_t>(Values[2]), static_cast<std::uint32_t>(Values[3])};
#endif
    return Registers;
}
#endif

} // namespace

TCPUIDRegisters ReadCPUID(std::uint32_t Leaf) {
#if QUARNEL_HAS_CPUID
    // Leaves beyond the maximum return the data of the highest basic leaf on Intel processors, so the
    // range is checked first: 0 reports the highest basic leaf, 0x80000000 the highest extended one.
    const std::uint32_t RangeBase = Leaf >= ExtendedLeafBase ? ExtendedLeafBase : 0;
    const std::uint32_t MaxLeaf = ExecuteCPUID(RangeBase).EAX;
    if (Leaf != RangeBase && MaxLeaf < Leaf)
        return {};
    return ExecuteCPUID(Leaf);
#else
    (void)Leaf;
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
    static const TCPUFeatures Features = ReadCPUFeatures();
    return Features;
}

void FillCPUFeatures() {
    (void)CPUFeatures();
}
