// Where the tests find the source tree, the build tree and the command-line front end, and a
// temporary folder that removes itself.
#pragma once
#include <filesystem>
#include <string>

namespace TestPaths {
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
std::filesystem::path CliPath(); // the quarnel-cli built beside the tests
} // namespace TestPaths

// A fresh folder under the system's temporary folder, removed with its contents at the end of the scope.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::string Str() const { return FPath.string(); }
    // Writes Contents to Relative below the folder, creating the folders on the way; returns the full path.
    std::filesystem::path Write(const std::string& Relative, const std::string& Contents) const;

private:
    std::filesystem::path FPath;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileText(const std::filesystem::path& Path);
