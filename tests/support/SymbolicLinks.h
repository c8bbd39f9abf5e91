// Symbolic links for the tests, the same call on every platform: libstdc++ of mingw-w64 makes none
// (std::filesystem::create_symlink fails there), so Windows goes through CreateSymbolicLinkW (which needs
// the right to make links, or developer mode). Throws std::filesystem::filesystem_error when no link is made.
#pragma once
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

inline void MakeSymbolicLink(const std::filesystem::path& Target, const std::filesystem::path& Link, bool Folder) {
#ifdef _WIN32
    const DWORD Flags = (Folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW(Link.wstring().c_str(), Target.wstring().c_str(), Flags))
        throw std::filesystem::filesystem_error("cannot create symlink", Target, Link,
                                                std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
    if (Folder)
        std::filesystem::create_directory_symlink(Target, Link);
    else
        std::filesystem::create_symlink(Target, Link);
#endif
}
