// The launch procedure's checks of ELF libraries and of a JVM mapped into the process, and the runtime found
// through JAVA_HOME: the launcher's forms on Linux (Windows checks PE images, ExecutableImagesTest_win32.cpp).
#include "LaunchProcedureFixture.h"
#include "util/FormatELF.h"

#include <cstdint>
#include <filesystem>

namespace {

// An ELF header of the given class and machine for a shared object, padded to a full 64-bit header.
std::string ELFHeader(bool Is64Bit, std::uint16_t Machine) {
    // The 64 zero bytes leave each field not set below at zero, including the high byte of the
    // file type at offset 17.
    std::string Header(64, '\0');
    Header[0] = 0x7f;
    Header[1] = 'E';
    Header[2] = 'L';
    Header[3] = 'F';
    Header[4] = Is64Bit ? 2 : 1; // class
    Header[5] = 1;               // little-endian
    Header[6] = 1;               // version
    Header[16] = 3;              // ET_DYN
    // The machine is a 16-bit field at offsets 18 and 19, stored low byte first to agree with the
    // little-endian mark at offset 5. AArch64, 183 or 0x00B7, becomes B7 00.
    Header[18] = static_cast<char>(Machine & 0xff);
    Header[19] = static_cast<char>(Machine >> 8);
    return Header;
}

TEST_F(TLaunchProcedure, RefusedLibrariesChangeNothing) {
    // Picks whichever of the two machines the host is not, so the header is foreign on either of
    // them.
    const std::uint16_t OtherMachine = HostELFMachine() == ELF_MACHINE_AARCH64 ? ELF_MACHINE_X86_64 : ELF_MACHINE_AARCH64;
    // A folder bearing the library's name exists on the disk but is no file, and it must be
    // reported as not found, like a path that does not exist.
    std::filesystem::create_directories(Folder.Path() / "folder" / "libjvm.so");
    const std::string NotFound = "Библиотека jvm.dll не найдена по расположению:\r\n";
    const std::string NotLibrary = "Указанный в настройках файл - не DLL!\r\nУкажите корректный путь к jvm.dll!";
    const std::string Bitness =
        "Неверная разрядность jvm.dll!\r\nРазрядность библиотеки должна соответствовать разрядности лаунчера!";
    struct TCase {
        std::string Path;
        std::string Message;
    };
    const std::vector<TCase> Cases = {
        {(Folder.Path() / "missing" / "libjvm.so").string(), NotFound + (Folder.Path() / "missing" / "libjvm.so").string()},
        {(Folder.Path() / "folder" / "libjvm.so").string(), NotFound + (Folder.Path() / "folder" / "libjvm.so").string()},
        {Folder.Write("text/libjvm.so", "not a library at all").string(), NotLibrary},
        {Folder
             .Write("exec/libjvm.so",
                    [] {
                        // Starts from a header that fits the host and changes the type alone, so
                        // the refusal can come from nothing but the file not being a shared
                        // object.
                        std::string Header = ELFHeader(true, HostELFMachine());
                        Header[16] = 2; // ET_EXEC
                        return Header;
                    }())
             .string(),
         NotLibrary},
        {Folder.Write("32/libjvm.so", ELFHeader(false, HostELFMachine())).string(), Bitness},
        {Folder.Write("arm/libjvm.so", ELFHeader(true, OtherMachine)).string(), Bitness},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Path);
        TRecordedFrontEnd Front;
        // API and Calls are shared by the cases while the front end is new for each, so the calls
        // are cleared to judge every case by itself.
        Calls.clear();
        EXPECT_EQ(RunLaunchProcedure(API, Choice(Case.Path), Front.FrontEnd(), Operations(JNIWRAPPER_SUCCESS)),
                  LAUNCH_PROCEDURE_REFUSED);
        EXPECT_EQ(Front.Messages, std::vector<std::string>{"owned|Ошибка!|" + Case.Message});
        EXPECT_TRUE(Front.Steps.empty());
        EXPECT_TRUE(Front.Exits.empty());
        EXPECT_TRUE(Calls.empty());
        // Null, and not an empty text, is the proof here: a successful start leaves both variables
        // set to an empty value, while a refusal must not have touched them.
        EXPECT_EQ(std::getenv("_JAVA_OPTIONS"), nullptr);
        EXPECT_EQ(std::getenv("JAVA_TOOL_OPTIONS"), nullptr);
        EXPECT_EQ(API.JavaInfo().JavaParameters().JVMPath, "");
    }
}

TEST(LaunchProcedureChecks, AJVMLibraryMappedIntoTheProcessIsFound) {
    struct TCase {
        const char* Maps;
        bool Loaded;
    };
    // The path may contain a space and may carry the kernel's " (deleted)" mark, and the library
    // still counts as loaded. A longer name such as libjvm.so.debug must not match, nor may an
    // empty listing.
    const TCase Cases[] = {
        {"7f00-7f10 r-xp 00000000 08:01 42 /usr/lib/jvm/java-17/lib/server/libjvm.so\n", true},
        {"7f00-7f10 r-xp 00000000 08:01 42 /opt/My Java/lib/server/libjvm.so (deleted)\n", true},
        {"7f00-7f10 r-xp 00000000 08:01 42 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
         "7f20-7f30 rw-p 00000000 00:00 0 [heap]\n",
         false},
        {"7f00-7f10 r-xp 00000000 08:01 42 /usr/lib/jvm/java-17/lib/server/libjvm.so.debug\n", false},
        {"", false},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(MapsListJVMLibrary(Case.Maps), Case.Loaded) << Case.Maps;
    EXPECT_FALSE(JVMLibraryLoaded()); // the launch tests start their JVMs in child processes
}

TEST(LaunchProcedureDefaults, InstalledRuntimeGivesVersionAndLibrary) {
    TTempDir Home;
    Home.Write("release", "IMPLEMENTOR=\"Test\"\nJAVA_VERSION=\"1.8.0_392\"\n");
    // The lambda limits JAVA_HOME to the one call that reads it. The scoped variable ends before
    // the expectations run, so a failing one does not leave it changed for other tests.
    const TJavaDefaults Defaults = [&] {
        TScopedTestVariable JavaHome{"JAVA_HOME", Home.Str()};
        return InstalledJavaDefaults();
    }();
    EXPECT_EQ(Defaults.JavaVersion, "8");
    // Nothing was written at this path. The library's place is derived from JAVA_HOME without
    // asking that the file exist, and the version 1.8.0_392 from the release file is cut to 8.
    EXPECT_EQ(Defaults.JVMPath, (Home.Path() / "lib" / "server" / "libjvm.so").string());
}

} // namespace
