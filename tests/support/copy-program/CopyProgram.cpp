// The local copy program the downloader's tests place beside a file on Windows, where a copy program has to
// be a real .exe (elsewhere the tests use a shell script that does the same). Placed as "<file>_copy.exe", it
// marks that it ran ("<file>.ran"), then writes <file> at once (through "<file>.tmp") with two lines: its
// first argument and the folder it was started in.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<wchar_t> Own(32768);
    const DWORD Length = GetModuleFileNameW(nullptr, Own.data(), static_cast<DWORD>(Own.size()));
    if (Length == 0 || Length >= Own.size())
        return 2;
    const std::wstring Program(Own.data(), Length);
    const std::wstring Suffix = L"_copy.exe";
    if (Program.size() <= Suffix.size() || Program.compare(Program.size() - Suffix.size(), Suffix.size(), Suffix) != 0)
        return 2;
    const fs::path Destination = Program.substr(0, Program.size() - Suffix.size());

    std::error_code Error;
    std::ofstream(fs::path(Destination.native() + L".ran"), std::ios::binary).close();
    const fs::path Folder = fs::canonical(fs::current_path(Error), Error);
    if (Error)
        return 3;
    const fs::path Temporary = Destination.native() + L".tmp";
    {
        std::ofstream Out(Temporary, std::ios::binary);
        Out << (argc > 1 ? argv[1] : "") << "\n" << Folder.string() << "\n";
        if (!Out)
            return 4;
    }
    fs::rename(Temporary, Destination, Error);
    return Error ? 5 : 0;
}
