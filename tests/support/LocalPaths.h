// The launcher keeps the back end's relative paths in the system's form (backslashes on Windows): tests
// write their expectations with "/" and compare them through LocalPath.
#pragma once
#include <algorithm>
#include <string>

inline std::string LocalPath(std::string Path) {
#ifdef _WIN32
    std::replace(Path.begin(), Path.end(), '/', '\\');
#endif
    return Path;
}
