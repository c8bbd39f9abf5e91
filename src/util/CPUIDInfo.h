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
// The same with a sub-leaf of its own in ECX.
TCPUIDRegisters ReadCPUID(std::uint32_t Leaf, std::uint32_t SubLeaf);

// The flags from the registers: ECX and EDX of leaf 1, EDX of leaf 0x80000001 (0 when that leaf is absent).
TCPUFeatures DecodeCPUFeatures(std::uint32_t Leaf1ECX, std::uint32_t Leaf1EDX, std::uint32_t ExtendedLeafEDX);

// Reads leaf 1 and, when the extended range reaches it, leaf 0x80000001 of this processor.
TCPUFeatures ReadCPUFeatures();

// Fills the process-wide record; later calls do nothing. Safe from any thread; CPUFeatures() fills it
// on first use as well, so no module depends on the order of start-up.
void FillCPUFeatures();

// The process-wide record.
const TCPUFeatures& CPUFeatures();

// The wide vector units. Each counts only when the processor has it and the system saves its registers on a
// thread switch (the XCR0 register, readable when leaf 1 ECX bit 27 says so, lists what is saved); a system
// that does not would corrupt them between threads.
struct TVectorUnits {
    bool AVX2 = false;    // leaf 7.0 EBX bit 5, with AVX (leaf 1 ECX bit 28) and XCR0 bits 1-2 (XMM, YMM)
    bool AVX512F = false; // leaf 7.0 EBX bit 16, with the AVX2 conditions and XCR0 bits 5-7 (opmask, ZMM)

    bool operator==(const TVectorUnits&) const = default;
};

// The units from leaf 1 ECX, leaf 7 sub-leaf 0 EBX and XCR0 (ignored unless Leaf1ECX has bit 27).
TVectorUnits DecodeVectorUnits(std::uint32_t Leaf1ECX, std::uint32_t Leaf7EBX, std::uint64_t XCR0);

// Reads them from this processor and system.
TVectorUnits ReadVectorUnits();

// The process-wide record, read on first use.
const TVectorUnits& VectorUnits();
