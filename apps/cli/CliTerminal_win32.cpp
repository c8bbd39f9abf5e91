#include "CliCommon.h"

#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

std::vector<std::string> PrepareProgram(int Argc, char** Argv) {
    // Sealed messages travel through standard input and output: no line-end or end-of-file translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // The texts are UTF-8; a console shows them as such only with its output code page set so.
    SetConsoleOutputCP(CP_UTF8);
    // The narrow arguments are in the ANSI code page; the wide ones hold every character.
    std::vector<std::string> Arguments;
    int Count = 0;
    if (wchar_t** Words = CommandLineToArgvW(GetCommandLineW(), &Count)) {
        for (int Index = 0; Index < Count; ++Index)
            Arguments.push_back(UTF8FromWide(Words[Index], std::wcslen(Words[Index])));
        LocalFree(Words);
        return Arguments;
    }
    return std::vector<std::string>(Argv, Argv + Argc);
}

bool ReadPassword(const std::string& Prompt, std::string& Password) {
    if (GetProcessEnvironmentVariable("QUARNEL_PASSWORD", Password))
        return true;
    const HANDLE Input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD Saved = 0;
    if (Input == INVALID_HANDLE_VALUE || !GetConsoleMode(Input, &Saved)) {
        // Not a console: a line of UTF-8 from a pipe or a file, its CR LF ending dropped.
        const bool Read = static_cast<bool>(std::getline(std::cin, Password));
        if (!Password.empty() && Password.back() == '\r')
            Password.pop_back();
        return Read;
    }
    std::cerr << Prompt << std::flush;
    SetConsoleMode(Input, (Saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    // The console gives the typed characters in UTF-16, whatever its code page.
    std::wstring Line;
    bool Read = false;
    for (;;) {
        wchar_t Buffer[256];
        DWORD Got = 0;
        if (!ReadConsoleW(Input, Buffer, sizeof(Buffer) / sizeof(Buffer[0]), &Got, nullptr) || Got == 0)
            break;
        Line.append(Buffer, Got);
        SecureZeroMemory(Buffer, sizeof(Buffer));
        if (Line.back() == L'\n') {
            Read = true;
            break;
        }
    }
    SetConsoleMode(Input, Saved);
    std::cerr << "\n";
    while (!Line.empty() && (Line.back() == L'\n' || Line.back() == L'\r'))
        Line.pop_back();
    Password = UTF8FromWide(Line);
    SecureZeroMemory(Line.data(), Line.size() * sizeof(wchar_t));
    return Read;
}
