// Windows: a program must be a real .exe, so the tests place test_copy_program.exe (tests/support/copy-program),
// built beside them. Windows has no execute permission; a file that is not a program stands for one that
// cannot be started.
#include "download/CopyProgram.h"
#include "support/TestPaths.h"

#include <fstream>

namespace fs = std::filesystem;

std::string CopyProgramBytes(bool Startable) {
    if (!Startable)
        return "This file is not a program.\r\n";
    static const std::string Program = ReadFileText(TestPaths::BinaryDir() / "tests" / "test_copy_program.exe");
    return Program;
}

void PlaceCopyProgramAt(const fs::path& Program, bool Startable) {
    fs::create_directories(Program.parent_path());
    std::ofstream(Program, std::ios::binary) << CopyProgramBytes(Startable);
}
