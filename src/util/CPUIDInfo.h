// Processor feature flags, read once per process with the CPUID instruction.
#pragma once
#include <cstdint>

struct TCPUIDRegisters {
    std::uint32_t EAX = 0;
    std::uint32_t EBX = 0;
    std::uint32_t ECX = 0;
    std::uint32_t EDX = 0;
};

// The flags in their fixed order; each one is a single CPUID bit, none is derived from another.
struct TCPUFeatures {
    bool MMX = false;    // leaf 1, EDX bit 23
    bool SSE = false;    // leaf 1, EDX bit 25
    bool SSE2 = false;   // leaf 1, EDX bit 26
    bool SSE3 = false;   // leaf 1, ECX bit 0
    bool SSSE3 = false;  // leaf 1, ECX bit 9
    bool SSE41 = false;  // leaf 1, ECX bit 19
    bool SSE42 = false;  // leaf 1, ECX bit 20
    bool RDTSCP = false; // leaf 0x80000001, EDX bit 27
    bool AVX = false;    // leaf 1, ECX bit 28
    bool AES = false;    // leaf 1, ECX bit 25
    bool FMA = false;    // leaf 1, ECX bit 12

    bool operator==(const TCPUFeatures&) const = default;
};

// Executes CPUID with Leaf in EAX and the same value as sub-leaf in ECX. A leaf above the processor's
// maximum (basic or extended range) and every leaf on a processor without CPUID give four zeros.
TCPUIDRegisters ReadCPUID(std::uint32_t Leaf);

// The flags from the registers: ECX and EDX of leaf 1, EDX of leaf 0x80000001 (0 when that leaf is absent).
TCPUFeatures DecodeCPUFeatures(std::uint32_t Leaf1ECX, std::uint32_t Leaf1EDX, std::uint32_t ExtendedLeafEDX);

// Reads leaf 1 and, when the extended range reaches it, leaf 0x80000001 of this processor.
TCPUFeatures ReadCPUFeatures();

// Fills the process-wide record; later calls do nothing. Safe from any thread; CPUFeatures() fills it
// on first use as well, so no module depends on the order of start-up.
void FillCPUFeatures();

// The process-wide record.
const TCPUFeatures& CPUFeatures();
