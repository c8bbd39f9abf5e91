// Shows tests/support/wine-test.sh that Wine did start this test program: the file QUARNEL_STARTED_MARK names
// is made as the program starts, before any test runs. A program that ends with an error and made no such
// file was never reached, and the script may start it again; one that made it ran, and its result stands.
#include <windows.h>

#include <cwchar>

namespace {

struct TStartMark {
    TStartMark() {
        const wchar_t* Path = _wgetenv(L"QUARNEL_STARTED_MARK");
        if (!Path || !*Path)
            return;
        const HANDLE File = CreateFileW(Path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (File != INVALID_HANDLE_VALUE)
            CloseHandle(File);
    }
};

const TStartMark StartMark;

} // namespace
