// POSIX: a shell script, executable or not.
#include "download/CopyProgram.h"

#include <fstream>

namespace fs = std::filesystem;

// The parameter is ignored because only the permissions differ. ${0%_copy} strips the suffix, so
// big.pak_copy writes big.pak, and mv puts the finished file in place in one step.
std::string CopyProgramBytes(bool) {
    return "#!/bin/sh\n"
           "touch \"${0%_copy}.ran\"\n"
           "printf '%s\\n%s\\n' \"$1\" \"$(pwd -P)\" > \"${0%_copy}.tmp\"\n"
           "mv \"${0%_copy}.tmp\" \"${0%_copy}\"\n";
}

void PlaceCopyProgramAt(const fs::path& Program, bool Startable) {
    fs::create_directories(Program.parent_path());
    // The temporary stream closes at the end of this statement, before the file is made
    // executable.
    std::ofstream(Program, std::ios::binary) << CopyProgramBytes(Startable);
    fs::permissions(Program,
                    Startable ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec
                              : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}
