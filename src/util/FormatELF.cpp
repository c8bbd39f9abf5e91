/*
 * Decodes the start of an ELF file and decides whether the running process could load it as a
 * library. CheckELFLibrary drives the work: ReadELFHeader fills a TELFHeaderInfo from the file,
 * and the result is then compared with the class and machine fixed when this code was compiled. No
 * state is kept between calls, so each check opens the file anew.
 */
#include "util/FormatELF.h"

#include "util/FileAPI.h"

#include <cstring>

namespace {

constexpr std::uint8_t Magic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t IdentSize = 16;
constexpr std::size_t Header32Size = 52;
constexpr std::size_t Header64Size = 64;

std::uint16_t Read16(const std::uint8_t* At, bool LittleEndian) {
    // The value 62 is stored as 3E 00 in a little-endian file and as 00 3E in a big-endian one.
    return LittleEndian ? static_cast<std::uint16_t>(At[0] | (At[1] << 8)) : static_cast<std::uint16_t>((At[0] << 8) | At[1]);
}

} // namespace

bool ReadELFHeader(const std::string& Path, TELFHeaderInfo& Info) {
    Info = TELFHeaderInfo();
    const TFileHandle File = OpenFileHandle(Path, FILE_DISPOSITION_OPEN_EXISTING, FILE_ACCESS_READ, FILE_SHARING_READ, false);
    std::uint8_t Header[Header64Size] = {};
    // The 16 identification bytes are laid out alike in both classes, so they can be read before
    // the class, and with it the full header size, is known.
    if (!File.Valid() || !ReadExact(File, Header, IdentSize))
        return false;
    if (std::memcmp(Header, Magic, sizeof(Magic)) != 0)
        return false;
    const std::uint8_t Class = Header[4], Data = Header[5];
    if ((Class != 1 && Class != 2) || (Data != 1 && Data != 2))
        return false;
    const std::size_t Size = Class == 2 ? Header64Size : Header32Size;
    // The rest is 48 bytes for the 64-bit class and 36 for the 32-bit one.
    if (!ReadExact(File, Header + IdentSize, Size - IdentSize))
        return false; // truncated
    Info.IsELF = true;
    Info.Is64Bit = Class == 2;
    Info.LittleEndian = Data == 1;
    // Offsets 16 and 18 hold for both classes, because the fields whose width depends on the class
    // come later.
    Info.Type = Read16(Header + 16, Info.LittleEndian);
    Info.Machine = Read16(Header + 18, Info.LittleEndian);
    return true;
}

std::uint16_t HostELFMachine() {
#if defined(__x86_64__) || defined(_M_X64)
    return ELF_MACHINE_X86_64;
#elif defined(__aarch64__) || defined(_M_ARM64)
    return ELF_MACHINE_AARCH64;
#elif defined(__i386__) || defined(_M_IX86)
    return ELF_MACHINE_I386;
#elif defined(__arm__)
    return ELF_MACHINE_ARM;
#elif defined(__riscv)
    return ELF_MACHINE_RISCV;
#else
    return 0;
#endif
}

bool HostIs64Bit() {
    return sizeof(void*) == 8;
}

ELF_LIBRARY_CHECK CheckELFLibrary(const std::string& Path) {
    TELFHeaderInfo Info;
    if (!ReadELFHeader(Path, Info))
        return ELF_LIBRARY_NOT_ELF;
    if (!Info.IsSharedObject())
        return ELF_LIBRARY_NOT_SHARED_OBJECT;
    if (Info.Is64Bit != HostIs64Bit())
        return ELF_LIBRARY_WRONG_CLASS;
    if (HostELFMachine() != 0 && Info.Machine != HostELFMachine())
        return ELF_LIBRARY_WRONG_MACHINE;
    return ELF_LIBRARY_OK;
}
