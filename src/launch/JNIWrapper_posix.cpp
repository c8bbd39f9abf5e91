#include "launch/JNIWrapper.h"

#include <unistd.h>

void SetJVMLibrarySearchFolder(const std::string& LibraryPath) {
    // Nothing to do: libjvm.so finds its sibling libraries through its own run path.
}

bool SetProcessCurrentFolder(const std::string& Path) {
    return ::chdir(Path.c_str()) == 0;
}
