/*
 * Reads the PE signature and COFF header of a file and sorts the file by its flags or its machine
 * code. GetPEKind and GetPEBitness each read the header for themselves. Both must compare the
 * signature too, since a true result from ReadPEFileHeader only means that the file could be
 * opened.
 */
#include "util/FormatPE.h"

#include "util/FileAPI.h"

static std::uint16_t Little16(const std::uint8_t* At) {
    return static_cast<std::uint16_t>(At[0] | (At[1] << 8));
}
static std::uint32_t Little32(const std::uint8_t* At) {
    // Each byte is widened before its shift: it would otherwise promote to signed int, where a
    // byte of 0x80 or more moved up by 24 reaches the sign bit.
    return static_cast<std::uint32_t>(At[0]) | (static_cast<std::uint32_t>(At[1]) << 8) |
           (static_cast<std::uint32_t>(At[2]) << 16) | (static_cast<std::uint32_t>(At[3]) << 24);
}

bool ReadPEFileHeader(const std::string& Path, TPEFileHeader& Header) {
    Header = TPEFileHeader();
    const TFileHandle File = OpenFileHandle(Path, FILE_DISPOSITION_OPEN_EXISTING, FILE_ACCESS_READ, FILE_SHARING_READ, false);
    if (!File.Valid())
        return false;
    // Short reads leave zeros behind: a file too short for a header reads as one without the signature.
    std::uint8_t Offset[4] = {};
    // Byte 60 holds the position of the signature: stored bytes 80 00 00 00 send the second read
    // to offset 128.
    SeekAndRead(File, Offset, sizeof(Offset), 60, SEEK_ORIGIN_BEGIN);
    std::uint8_t Block[24] = {};
    SeekAndRead(File, Block, sizeof(Block), Little32(Offset), SEEK_ORIGIN_BEGIN);
    Header.Signature = Little32(Block);
    Header.Machine = Little16(Block + 4);
    Header.NumberOfSections = Little16(Block + 6);
    Header.TimeDateStamp = Little32(Block + 8);
    Header.PointerToSymbolTable = Little32(Block + 12);
    Header.NumberOfSymbols = Little32(Block + 16);
    Header.SizeOfOptionalHeader = Little16(Block + 20);
    Header.Characteristics = Little16(Block + 22);
    return true;
}

PE_KIND GetPEKind(const std::string& Path) {
    TPEFileHeader Header;
    // Without the signature the characteristics are just whatever bytes the file has there.
    if (!ReadPEFileHeader(Path, Header) || Header.Signature != PE_SIGNATURE)
        return PE_KIND_OTHER;
    if ((Header.Characteristics & PE_CHARACTERISTIC_EXECUTABLE_IMAGE) == 0)
        return PE_KIND_OTHER;
    // Tested before the system flag, so an image carrying both (0x3002) is a DLL.
    if ((Header.Characteristics & PE_CHARACTERISTIC_DLL) != 0)
        return PE_KIND_DLL;
    if ((Header.Characteristics & PE_CHARACTERISTIC_SYSTEM) != 0)
        return PE_KIND_SYSTEM;
    return PE_KIND_OTHER;
}

PE_BITS GetPEBitness(const std::string& Path) {
    TPEFileHeader Header;
    // NONE means there is no PE header at all, while OTHER is a real one with a machine not listed
    // below.
    if (!ReadPEFileHeader(Path, Header) || Header.Signature != PE_SIGNATURE)
        return PE_BITS_NONE;
    switch (Header.Machine) {
    case PE_MACHINE_I386:
        return PE_BITS_32;
    case PE_MACHINE_IA64:
    case PE_MACHINE_AMD64:
        return PE_BITS_64;
    default:
        return PE_BITS_OTHER;
    }
}
