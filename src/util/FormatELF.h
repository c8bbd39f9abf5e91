// The ELF header of a file: whether it is a shared library this process could load (64-bit class and the
// host's machine when the launcher is 64-bit). The POSIX counterpart of the PE checks on the JVM library.
#pragma once
#include <cstdint>
#include <string>

constexpr std::uint16_t ELF_TYPE_EXECUTABLE = 2;    // ET_EXEC
constexpr std::uint16_t ELF_TYPE_SHARED_OBJECT = 3; // ET_DYN
constexpr std::uint16_t ELF_MACHINE_I386 = 3;       // EM_386
constexpr std::uint16_t ELF_MACHINE_ARM = 40;       // EM_ARM
constexpr std::uint16_t ELF_MACHINE_X86_64 = 62;    // EM_X86_64
constexpr std::uint16_t ELF_MACHINE_AARCH64 = 183;  // EM_AARCH64
constexpr std::uint16_t ELF_MACHINE_RISCV = 243;    // EM_RISCV

// What the header says. All fields are zero/false for a file that is not ELF.
struct TELFHeaderInfo {
    bool IsELF = false;        // magic, a known class and byte order, and the whole header present
    bool Is64Bit = false;      // ELFCLASS64
    bool LittleEndian = false; // ELFDATA2LSB
    std::uint16_t Type = 0;    // e_type
    std::uint16_t Machine = 0; // e_machine

    bool IsSharedObject() const { return IsELF && Type == ELF_TYPE_SHARED_OBJECT; }
};

// The outcome of checking a file as a library to load into this process. Success first.
enum ELF_LIBRARY_CHECK {
    ELF_LIBRARY_OK,
    ELF_LIBRARY_NOT_ELF,           // missing, unreadable, truncated or not ELF at all
    ELF_LIBRARY_NOT_SHARED_OBJECT, // ELF, but an executable, object file or core
    ELF_LIBRARY_WRONG_CLASS,       // 32-bit into a 64-bit process or the other way round
    ELF_LIBRARY_WRONG_MACHINE,     // built for another processor
};

// Reads the header; false (Info all zero) when the file is not a complete ELF header. Never throws.
bool ReadELFHeader(const std::string& Path, TELFHeaderInfo& Info);
// The checks in the order the launch reports them: ELF, shared object, class, machine.
ELF_LIBRARY_CHECK CheckELFLibrary(const std::string& Path);
// The e_machine of the processor this launcher was built for; 0 when it is not one listed above (then the
// machine check passes any machine).
std::uint16_t HostELFMachine();
// True for the class this process is (64-bit in a 64-bit launcher).
bool HostIs64Bit();
