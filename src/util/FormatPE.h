// The COFF file header of a Windows PE file: what kind of image a file is and for which processor.
// Used to check a Java runtime library before loading it on Windows; kept portable and tested everywhere.
#pragma once
#include <cstdint>
#include <string>

// The "PE\0\0" signature and the COFF header that follows it (24 bytes at the offset stored at 60).
struct TPEFileHeader {
    std::uint32_t Signature = 0;
    std::uint16_t Machine = 0;
    std::uint16_t NumberOfSections = 0;
    std::uint32_t TimeDateStamp = 0;
    std::uint32_t PointerToSymbolTable = 0;
    std::uint32_t NumberOfSymbols = 0;
    std::uint16_t SizeOfOptionalHeader = 0;
    std::uint16_t Characteristics = 0;
};

constexpr std::uint32_t PE_SIGNATURE = 0x4550; // "PE" and two zero bytes, read little-endian
constexpr std::uint16_t PE_MACHINE_I386 = 0x014C;
constexpr std::uint16_t PE_MACHINE_IA64 = 0x0200;
constexpr std::uint16_t PE_MACHINE_AMD64 = 0x8664;
constexpr std::uint16_t PE_CHARACTERISTIC_EXECUTABLE_IMAGE = 0x0002;
constexpr std::uint16_t PE_CHARACTERISTIC_SYSTEM = 0x1000;
constexpr std::uint16_t PE_CHARACTERISTIC_DLL = 0x2000;

enum PE_KIND { PE_KIND_DLL = 1, PE_KIND_SYSTEM = 2, PE_KIND_OTHER = 3 };
enum PE_BITS { PE_BITS_NONE = 0, PE_BITS_32 = 1, PE_BITS_64 = 2, PE_BITS_OTHER = 3 };

// Zero-fills Header, then reads it; what a short file does not hold stays zero. False when the file cannot be
// opened.
bool ReadPEFileHeader(const std::string& Path, TPEFileHeader& Header);
// DLL when the image is executable and marked as a DLL, SYSTEM when marked as a system file, else OTHER;
// a file without the PE signature (missing, unreadable, not PE) is OTHER.
PE_KIND GetPEKind(const std::string& Path);
// NONE without the PE signature; 32 for i386, 64 for x64 and IA-64, OTHER for any other processor.
PE_BITS GetPEBitness(const std::string& Path);
