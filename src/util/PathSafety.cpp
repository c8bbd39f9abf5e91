/*
 * Checks path texts by their form alone, without touching the file system. The general check
 * rejects whole forms first and then walks the components; the subfolder check builds on it and
 * walks them again for one that names something.
 */
#include "util/PathSafety.h"

bool IsSafeRelativePath(const std::string& Path) {
    if (Path.empty() || Path.find('\0') != std::string::npos)
        return false;
    if (Path[0] == '/' || Path[0] == '\\')
        return false;
    // A colon anywhere would let Windows read a drive ("C:x") or an alternate stream; no listed name needs one.
    if (Path.find(':') != std::string::npos)
        return false;
    std::string::size_type Start = 0;
    while (Start <= Path.size()) {
        const auto End = Path.find_first_of("/\\", Start);
        const auto Component = Path.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        // Whole components are compared: "a/../b" fails at its second one, while "..a" passes as
        // an ordinary name.
        if (Component == "..")
            return false;
        if (End == std::string::npos)
            break;
        Start = End + 1;
    }
    return true;
}

bool IsSafeRelativePathOrEmpty(const std::string& Path) {
    return Path.empty() || IsSafeRelativePath(Path);
}

bool IsSafeSubfolderPath(const std::string& Path) {
    if (!IsSafeRelativePath(Path))
        return false;
    std::string::size_type Start = 0;
    while (Start < Path.size()) {
        const auto End = Path.find_first_of("/\\", Start);
        const auto Length = (End == std::string::npos ? Path.size() : End) - Start;
        // Skips components that stay in the same folder: "./a" is accepted at "a", while ".//"
        // runs out of components and is refused.
        if (Length > 0 && Path.compare(Start, Length, ".") != 0)
            return true;
        if (End == std::string::npos)
            break;
        Start = End + 1;
    }
    return false;
}
