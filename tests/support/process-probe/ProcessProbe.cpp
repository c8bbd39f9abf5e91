// A small Windows program the process tests start (test_process_probe.exe, built beside the test programs).
// It reports what it was given into the file QUARNEL_PROBE_OUT names: its own path, then each argument as the
// C runtime parsed the command line, every one in UTF-8 and ended by a NUL byte. With QUARNEL_PROBE_HANDLE
// (a handle's number in the starting process) it writes "inherited" to that handle, which it holds only when
// it was inherited, and "standard error" to its standard error. "--hold" as the first argument keeps it
// running for a minute (a running launcher whose file is being replaced). The exit code is the number of
// arguments.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>

namespace {

std::string UTF8(const std::wstring& Wide) {
    if (Wide.empty())
        return {};
    const int Length = WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0, nullptr, nullptr);
    std::string Text(static_cast<std::size_t>(Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), Text.data(), Length, nullptr, nullptr);
    return Text;
}

std::wstring Variable(const wchar_t* Name) {
    wchar_t Value[4096];
    const DWORD Length = GetEnvironmentVariableW(Name, Value, 4096);
    return Length == 0 || Length >= 4096 ? std::wstring() : std::wstring(Value, Length);
}

// Written through a temporary file, so that a reader sees the whole report or none.
bool Report(const std::wstring& Path, const std::string& Text) {
    const std::wstring Temporary = Path + L".tmp";
    const HANDLE File = CreateFileW(Temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return false;
    DWORD Written = 0;
    const bool Done = WriteFile(File, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr) && Written == Text.size();
    CloseHandle(File);
    return Done && MoveFileExW(Temporary.c_str(), Path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring Out = Variable(L"QUARNEL_PROBE_OUT");
    if (!Out.empty()) {
        std::wstring Own(32768, L'\0');
        Own.resize(GetModuleFileNameW(nullptr, Own.data(), static_cast<DWORD>(Own.size())));
        std::string Text = UTF8(Own) + '\0';
        for (int Index = 1; Index < argc; ++Index)
            Text += UTF8(argv[Index]) + '\0';
        if (!Report(Out, Text))
            return 1000;
    }
    const std::wstring Handle = Variable(L"QUARNEL_PROBE_HANDLE");
    if (!Handle.empty()) {
        const auto Inherited = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(Handle.c_str(), nullptr, 10)));
        DWORD Written = 0;
        WriteFile(Inherited, "inherited", 9, &Written, nullptr);
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "standard error", 14, &Written, nullptr);
    }
    if (argc > 1 && std::wcscmp(argv[1], L"--hold") == 0)
        Sleep(60000);
    return argc - 1;
}
