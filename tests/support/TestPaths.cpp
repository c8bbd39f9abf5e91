/*
 * Gives the paths fixed when the build was configured, and makes, fills and deletes temporary
 * folders. The constructor claims a new folder, Write puts files below it, and the destructor
 * clears the whole tree when the owner leaves its scope. Files are written and read as raw bytes,
 * so line ends and zeros come back unchanged.
 */
#include "support/TestPaths.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace TestPaths {
std::filesystem::path SourceDir() {
    return QUARNEL_SOURCE_DIR;
}
std::filesystem::path BinaryDir() {
    return QUARNEL_BINARY_DIR;
}
std::filesystem::path CliPath() {
    return BinaryDir() / "apps" / ("quarnel-cli" QUARNEL_EXECUTABLE_SUFFIX);
}
} // namespace TestPaths

TTempDir::TTempDir() {
    std::random_device Device;
    std::mt19937_64 Generator(Device());
    const auto Base = std::filesystem::temp_directory_path();
    // create_directory returns true only when it made the folder itself. A name already taken, or
    // a failure, leads to another random name, and FPath is set only for a folder this object
    // created.
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        auto Candidate = Base / ("quarnel-test-" + std::to_string(Generator()));
        std::error_code Error;
        if (std::filesystem::create_directory(Candidate, Error)) {
            FPath = Candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir() {
    // The error_code overloads report failures without throwing, as an exception leaving a
    // destructor would end the test program.
    std::error_code Error;
    // Tests may leave read-only folders behind; make them writable so the removal succeeds.
    for (auto It = std::filesystem::recursive_directory_iterator(FPath, Error);
         !Error && It != std::filesystem::recursive_directory_iterator(); It.increment(Error)) {
        if (It->is_directory(Error) && !It->is_symlink(Error))
            std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                         Error);
    }
    std::filesystem::remove_all(FPath, Error);
}

std::filesystem::path TTempDir::Write(const std::string& Relative, const std::string& Contents) const {
    auto Full = FPath / Relative;
    std::filesystem::create_directories(Full.parent_path());
    std::ofstream Out(Full, std::ios::binary | std::ios::trunc);
    Out << Contents;
    return Full;
}

std::string ReadFileText(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        return {};
    std::ostringstream Buffer;
    Buffer << In.rdbuf();
    return Buffer.str();
}
