// PE and ELF header checks on files built byte by byte, and on the machine's own JVM library.
#include "util/FormatELF.h"
#include "util/FormatPE.h"
#include "util/RegistryUtils.h"

#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Writes the low Size bytes of Value at offset At, lowest byte first, and grows the string with
// zero bytes when the field would end past it. PutLittle(Bytes, 60, 0x80, 4) stores 80 00 00 00 at
// offsets 60 to 63.
void PutLittle(std::string& Bytes, std::size_t At, std::uint64_t Value, int Size) {
    if (Bytes.size() < At + Size)
        Bytes.resize(At + Size, '\0');
    for (int I = 0; I < Size; ++I)
        Bytes[At + I] = static_cast<char>((Value >> (8 * I)) & 0xFF);
}

// A DOS stub whose header offset (at 60) points at 0x80, then the signature and the COFF header.
std::string TinyPE(std::uint16_t Machine, std::uint16_t Characteristics, std::uint32_t Signature = PE_SIGNATURE) {
    // The stub ends exactly where the signature begins, so the write at 0x80 below relies on
    // PutLittle to extend the string.
    std::string Bytes(0x80, '\0');
    Bytes[0] = 'M';
    Bytes[1] = 'Z';
    PutLittle(Bytes, 60, 0x80, 4);
    PutLittle(Bytes, 0x80, Signature, 4);
    // The four signature bytes end at 0x83, so the COFF header starts at 0x84. The optional header
    // size lies 16 bytes into it (0x94) and the characteristics 18 bytes (0x96).
    PutLittle(Bytes, 0x84, Machine, 2);
    PutLittle(Bytes, 0x86, 3, 2);    // sections
    PutLittle(Bytes, 0x94, 0xF0, 2); // optional header size
    PutLittle(Bytes, 0x96, Characteristics, 2);
    // The last field ends at 0x98; padding to 0x200 gives every uncut case a complete header, and
    // the cut cases shorten the result with substr.
    Bytes.resize(0x200, '\0');
    return Bytes;
}

// Both flags are needed for PE_KIND_DLL: in the table below, an image with only one of them is
// PE_KIND_OTHER.
constexpr std::uint16_t ExecutableDLL = PE_CHARACTERISTIC_EXECUTABLE_IMAGE | PE_CHARACTERISTIC_DLL;

// One file and the two answers expected for it. Kind follows the characteristics and Bits the
// machine, so they vary separately: arm64.dll is a DLL whose bitness is PE_BITS_OTHER.
struct PECase {
    const char* Name;
    std::string Contents;
    PE_KIND Kind;
    PE_BITS Bits;
};

} // namespace

class PEHeaderTest : public ::testing::TestWithParam<PECase> {};
TEST_P(PEHeaderTest, KindAndBitnessComeFromTheCOFFHeader) {
    TTempDir Temp;
    const std::string Path = Temp.Write(GetParam().Name, GetParam().Contents).string();
    EXPECT_EQ(GetPEKind(Path), GetParam().Kind);
    EXPECT_EQ(GetPEBitness(Path), GetParam().Bits);
}
// The cuts are chosen by offset. 0x81 bytes keep only the first byte of the signature, while 0x86
// bytes keep the signature and the machine but no characteristics, hence 64 bits and no kind. The
// text of text.dll is 65 bytes long, so it even covers the offset field at 60 to 63.
INSTANTIATE_TEST_SUITE_P(
    Files, PEHeaderTest,
    ::testing::Values(
        PECase{"x64.dll", TinyPE(PE_MACHINE_AMD64, ExecutableDLL | 0x0020), PE_KIND_DLL, PE_BITS_64},
        PECase{"i386.dll", TinyPE(PE_MACHINE_I386, ExecutableDLL), PE_KIND_DLL, PE_BITS_32},
        PECase{"ia64.dll", TinyPE(PE_MACHINE_IA64, ExecutableDLL), PE_KIND_DLL, PE_BITS_64},
        PECase{"arm64.dll", TinyPE(0xAA64, ExecutableDLL), PE_KIND_DLL, PE_BITS_OTHER},
        PECase{"app.exe", TinyPE(PE_MACHINE_AMD64, PE_CHARACTERISTIC_EXECUTABLE_IMAGE), PE_KIND_OTHER, PE_BITS_64},
        PECase{"driver.sys", TinyPE(PE_MACHINE_AMD64, PE_CHARACTERISTIC_EXECUTABLE_IMAGE | PE_CHARACTERISTIC_SYSTEM),
               PE_KIND_SYSTEM, PE_BITS_64},
        // A DLL flag on an image that is not executable (an object file) does not make a DLL.
        PECase{"object.dll", TinyPE(PE_MACHINE_AMD64, PE_CHARACTERISTIC_DLL), PE_KIND_OTHER, PE_BITS_64},
        PECase{"text.dll", "This is not a library, just text that is long enough to be read.\n", PE_KIND_OTHER, PE_BITS_NONE},
        PECase{"bad-signature.dll", TinyPE(PE_MACHINE_AMD64, ExecutableDLL, 0x4551), PE_KIND_OTHER, PE_BITS_NONE},
        // What a short file does not hold reads as zero: a cut signature is no signature, a cut header keeps
        // the fields it has.
        PECase{"cut-signature.dll", TinyPE(PE_MACHINE_AMD64, ExecutableDLL).substr(0, 0x81), PE_KIND_OTHER, PE_BITS_NONE},
        PECase{"cut-header.dll", TinyPE(PE_MACHINE_AMD64, ExecutableDLL).substr(0, 0x86), PE_KIND_OTHER, PE_BITS_64},
        PECase{"empty.dll", "", PE_KIND_OTHER, PE_BITS_NONE}));

TEST(PEHeaderTest, ReadsTheWholeBlockAndZeroFillsOnFailure) {
    TTempDir Temp;
    const std::string Path = Temp.Write("x64.dll", TinyPE(PE_MACHINE_AMD64, ExecutableDLL)).string();
    TPEFileHeader Header;
    ASSERT_TRUE(ReadPEFileHeader(Path, Header));
    EXPECT_EQ(Header.Signature, PE_SIGNATURE);
    EXPECT_EQ(Header.Machine, PE_MACHINE_AMD64);
    EXPECT_EQ(Header.NumberOfSections, 3);
    EXPECT_EQ(Header.SizeOfOptionalHeader, 0xF0);
    EXPECT_EQ(Header.Characteristics, ExecutableDLL);

    // Header still holds the fields of x64.dll here, so the zeros checked next show that a failed
    // read clears the output instead of leaving old values in it.
    EXPECT_FALSE(ReadPEFileHeader(Temp.Str() + "/missing.dll", Header));
    EXPECT_EQ(Header.Signature, 0u);
    EXPECT_EQ(Header.Characteristics, 0);
    EXPECT_EQ(GetPEKind(Temp.Str()), PE_KIND_OTHER); // a folder
    EXPECT_EQ(GetPEBitness(Temp.Str() + "/missing.dll"), PE_BITS_NONE);
}

namespace {

// An ELF header of the given class, byte order, type and machine; Cut shortens the file.
std::string TinyELF(bool Is64, bool Little, std::uint16_t Type, std::uint16_t Machine, std::size_t Cut = 0) {
    // These are the full ELF header sizes of the two classes, 64 and 52 bytes; the file holds
    // nothing after the header.
    std::string Bytes(Is64 ? 64 : 52, '\0');
    Bytes[0] = '\x7f';
    Bytes[1] = 'E';
    Bytes[2] = 'L';
    Bytes[3] = 'F';
    // Byte 4 is the class (1 for 32 bits, 2 for 64) and byte 5 the byte order (1 for
    // little-endian, 2 for big-endian).
    Bytes[4] = Is64 ? 2 : 1;
    Bytes[5] = Little ? 1 : 2;
    Bytes[6] = 1; // version
    // Stores a 16-bit field in the chosen byte order by swapping the two target indexes. Machine
    // 21 (0x0015) at offset 18 becomes 15 00 when little-endian and 00 15 when big-endian.
    auto Put16 = [&](std::size_t At, std::uint16_t Value) {
        Bytes[At + (Little ? 0 : 1)] = static_cast<char>(Value & 0xFF);
        Bytes[At + (Little ? 1 : 0)] = static_cast<char>(Value >> 8);
    };
    // Type and machine directly follow the 16 identification bytes, so their offsets are the same
    // in both classes.
    Put16(16, Type);
    Put16(18, Machine);
    // Cut must not exceed the header size, since the unsigned subtraction would wrap round. A cut
    // of 20 leaves 44 of 64 bytes.
    Bytes.resize(Bytes.size() - Cut);
    return Bytes;
}

// Another machine than the host's, whatever the host is.
std::uint16_t OtherMachine() {
    // An x86-64 host gets AArch64 and any other host gets x86-64, so the result never equals
    // HostELFMachine().
    return HostELFMachine() == ELF_MACHINE_X86_64 ? ELF_MACHINE_AARCH64 : ELF_MACHINE_X86_64;
}

struct ELFCase {
    const char* Name;
    std::string Contents;
    ELF_LIBRARY_CHECK Check;
};

} // namespace

class ELFHeaderTest : public ::testing::TestWithParam<ELFCase> {};
// The order shows in 32bit.so: it carries ELF_MACHINE_I386 as well as the smaller class, and the
// class is what must be reported.
TEST_P(ELFHeaderTest, ChecksTypeThenClassThenMachine) {
    TTempDir Temp;
    EXPECT_EQ(CheckELFLibrary(Temp.Write(GetParam().Name, GetParam().Contents).string()), GetParam().Check);
}
// truncated.so and ident-only.so keep the magic bytes intact, so they pass only if an incomplete
// header is refused too.
INSTANTIATE_TEST_SUITE_P(
    Files, ELFHeaderTest,
    ::testing::Values(
        ELFCase{"host.so", TinyELF(true, true, ELF_TYPE_SHARED_OBJECT, HostELFMachine()), ELF_LIBRARY_OK},
        ELFCase{"32bit.so", TinyELF(false, true, ELF_TYPE_SHARED_OBJECT, ELF_MACHINE_I386), ELF_LIBRARY_WRONG_CLASS},
        ELFCase{"other.so", TinyELF(true, true, ELF_TYPE_SHARED_OBJECT, OtherMachine()), ELF_LIBRARY_WRONG_MACHINE},
        ELFCase{"big-endian.so", TinyELF(true, false, ELF_TYPE_SHARED_OBJECT, 21 /* EM_PPC64 */), ELF_LIBRARY_WRONG_MACHINE},
        ELFCase{"program", TinyELF(true, true, ELF_TYPE_EXECUTABLE, HostELFMachine()), ELF_LIBRARY_NOT_SHARED_OBJECT},
        ELFCase{"object.o", TinyELF(true, true, 1 /* ET_REL */, HostELFMachine()), ELF_LIBRARY_NOT_SHARED_OBJECT},
        ELFCase{"truncated.so", TinyELF(true, true, ELF_TYPE_SHARED_OBJECT, HostELFMachine(), 20), ELF_LIBRARY_NOT_ELF},
        ELFCase{"ident-only.so", TinyELF(true, true, ELF_TYPE_SHARED_OBJECT, HostELFMachine()).substr(0, 10),
                ELF_LIBRARY_NOT_ELF},
        ELFCase{"bad-class.so",
                [] {
                    std::string Bytes = TinyELF(true, true, ELF_TYPE_SHARED_OBJECT, HostELFMachine());
                    // Class 3 is neither 1 nor 2. All other bytes stay valid, so this one alone
                    // must lead to ELF_LIBRARY_NOT_ELF.
                    Bytes[4] = 3;
                    return Bytes;
                }(),
                ELF_LIBRARY_NOT_ELF},
        ELFCase{"jvm.dll", TinyPE(PE_MACHINE_AMD64, ExecutableDLL), ELF_LIBRARY_NOT_ELF},
        ELFCase{"empty.so", "", ELF_LIBRARY_NOT_ELF}));

TEST(ELFHeaderTest, ReportsTheHeaderFieldsAndNothingForMissingFiles) {
    TTempDir Temp;
    TELFHeaderInfo Info;
    // Big-endian input shows that the fields are converted: the bytes 00 15 taken in little-endian
    // order would give 0x1500 instead of 21.
    ASSERT_TRUE(ReadELFHeader(Temp.Write("be.so", TinyELF(false, false, ELF_TYPE_SHARED_OBJECT, 21)).string(), Info));
    EXPECT_TRUE(Info.IsELF);
    EXPECT_FALSE(Info.Is64Bit);
    EXPECT_FALSE(Info.LittleEndian);
    EXPECT_EQ(Info.Type, ELF_TYPE_SHARED_OBJECT);
    EXPECT_EQ(Info.Machine, 21);
    // Info is reused on purpose: the failed read has to reset what be.so left in it.
    EXPECT_FALSE(ReadELFHeader(Temp.Str() + "/missing.so", Info));
    EXPECT_FALSE(Info.IsELF);
    EXPECT_EQ(Info.Machine, 0);
    EXPECT_EQ(CheckELFLibrary(Temp.Str()), ELF_LIBRARY_NOT_ELF); // a folder
}

TEST(ELFHeaderTest, TheMachinesJVMLibraryIsLoadable) {
#ifdef _WIN32
    GTEST_SKIP() << "a Java runtime of Windows is made of PE images, not ELF ones";
#endif
    std::string Home, Lib, Version;
    // Lib is looked at only after FindInstalledJava has succeeded. A machine without Java skips
    // the test, because what is installed there says nothing about the ELF code.
    if (!FindInstalledJava(Home, Lib, Version) || !fs::is_regular_file(Lib))
        GTEST_SKIP() << "no libjvm.so on this machine";
    TELFHeaderInfo Info;
    ASSERT_TRUE(ReadELFHeader(Lib, Info));
    EXPECT_TRUE(Info.IsSharedObject());
    EXPECT_EQ(Info.Machine, HostELFMachine());
    EXPECT_EQ(CheckELFLibrary(Lib), ELF_LIBRARY_OK);
    // The runtime's own launcher program is ELF too, but not a library to load... unless it is built as a
    // position-independent executable, which is also of the shared-object type.
    TELFHeaderInfo Program;
    ASSERT_TRUE(ReadELFHeader(Home + "/bin/java", Program));
    EXPECT_TRUE(Program.Type == ELF_TYPE_EXECUTABLE || Program.Type == ELF_TYPE_SHARED_OBJECT);
}
