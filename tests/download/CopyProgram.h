// The local copy program the downloader's tests place beside a file. Wherever it runs, it marks that it ran
// ("<file>.ran") and then writes <file> at once with two lines: its first argument and the folder it was
// started in.
#pragma once
#include <filesystem>
#include <string>

// The program's bytes, as a valid-files list describes them. Startable false: a file the system will not
// start as a program (POSIX: the same script without execute permission; Windows: no program at all).
std::string CopyProgramBytes(bool Startable);
// Writes the program to Program, creating its folders.
void PlaceCopyProgramAt(const std::filesystem::path& Program, bool Startable);
