// The checks of Windows images on real ones: this test program is the good launcher image, the system's
// kernel32.dll a 64-bit DLL that is not a JVM.
#include "core/LaunchProcedure.h"
#include "core/LauncherInformation.h"
#include "util/FileAPI.h"
#include "util/FormatPE.h"
#include "util/StringsAPI.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

std::string SystemLibrary(const char* Name) {
    wchar_t Folder[MAX_PATH] = {};
    const UINT Length = GetSystemDirectoryW(Folder, MAX_PATH);
    return Length == 0 || Length >= MAX_PATH ? std::string() : UTF8FromWide(Folder, Length) + "\\" + Name;
}

} // namespace

TEST(WindowsImages, ThisProgramIsAGoodLauncherImageAndNoDLL) {
    const std::string Own = GetExecutablePath();
    ASSERT_FALSE(Own.empty());
    TBytes Image;
    ASSERT_TRUE(ReadWholeFile(Own, Image));
    EXPECT_TRUE(IsLauncherExecutableImage(Image));
    EXPECT_EQ(GetPEKind(Own), PE_KIND_OTHER); // executable, not a DLL
    EXPECT_EQ(GetPEBitness(Own), PE_BITS_64);
    EXPECT_EQ(CheckJVMLibrary(Own), "Указанный в настройках файл - не DLL!\r\nУкажите корректный путь к jvm.dll!");

    Image[0] = 'X';
    EXPECT_FALSE(IsLauncherExecutableImage(Image));
}

TEST(WindowsImages, ASystemLibraryPassesTheJVMChecksWhileNoJVMIsLoaded) {
    const std::string Library = SystemLibrary("kernel32.dll");
    ASSERT_FALSE(Library.empty());
    EXPECT_EQ(GetPEKind(Library), PE_KIND_DLL);
    EXPECT_EQ(GetPEBitness(Library), PE_BITS_64);
    TBytes Image;
    ASSERT_TRUE(ReadWholeFile(Library, Image));
    EXPECT_FALSE(IsLauncherExecutableImage(Image)); // a DLL is no launcher
    EXPECT_FALSE(JVMLibraryLoaded());
    EXPECT_EQ(CheckJVMLibrary(Library), "");
    EXPECT_EQ(CheckJVMLibrary(Library + ".missing"), "Библиотека jvm.dll не найдена по расположению:\r\n" + Library + ".missing");
}
