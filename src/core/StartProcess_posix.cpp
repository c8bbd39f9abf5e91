/*
 * Starts a program with posix_spawn and reports its process id in both fields of Info; closing
 * only resets the handle field.
 */
#include "core/StartProcess.h"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

bool StartProcess(const std::string& Path, TProcessInfo& Info, const std::vector<std::string>& Arguments) {
    Info = TProcessInfo();
    std::vector<std::string> Words;
    Words.reserve(Arguments.size() + 1);
    Words.push_back(Path);
    Words.insert(Words.end(), Arguments.begin(), Arguments.end());
    // These pointers lead into the strings of Words, which must stay unchanged until posix_spawn
    // returns. The closing null ends the vector.
    std::vector<char*> Argv;
    for (auto& Word : Words)
        Argv.push_back(Word.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    if (posix_spawn_file_actions_init(&Actions) != 0)
        return false;
    // Sockets and files of this process stay here: only the three standard streams go over.
    const bool Prepared = posix_spawn_file_actions_addclosefrom_np(&Actions, 3) == 0;
    pid_t Child = -1;
    // posix_spawn returns the error number itself, so errno is not read; -1 stands for actions
    // that could not be prepared.
    const int Error = Prepared ? posix_spawn(&Child, Path.c_str(), &Actions, nullptr, Argv.data(), environ) : -1;
    posix_spawn_file_actions_destroy(&Actions);
    if (Error != 0)
        return false;
    Info.ProcessHandle = Child;
    Info.ProcessId = Child;
    return true;
}

void CloseProcessHandle(TProcessInfo& Info) {
    Info.ProcessHandle = -1;
}
