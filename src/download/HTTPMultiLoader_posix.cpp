#include "download/HTTPMultiLoader.h"

#include <cerrno>
#include <csignal>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

const char* CopyProgramSuffix() {
    return "_copy";
}

void ReleaseFreedMemory() {
    malloc_trim(0);
}

bool StartCopyProgram(const std::string& Program, const std::vector<std::string>& Arguments, const std::string& WorkingFolder) {
    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Program.c_str()));
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    if (posix_spawn_file_actions_init(&Actions) != 0)
        return false;
    posix_spawnattr_t Attributes;
    if (posix_spawnattr_init(&Attributes) != 0) {
        posix_spawn_file_actions_destroy(&Actions);
        return false;
    }
    // The program gets none of our descriptors (connections, temporary files), a clean signal mask and
    // default signal handling, and starts in its destination's folder.
    bool Prepared = posix_spawn_file_actions_addchdir_np(&Actions, WorkingFolder.c_str()) == 0 &&
                    posix_spawn_file_actions_addclosefrom_np(&Actions, STDERR_FILENO + 1) == 0;
    sigset_t NoSignals;
    sigset_t AllSignals;
    sigemptyset(&NoSignals);
    sigfillset(&AllSignals);
    Prepared = Prepared && posix_spawnattr_setsigmask(&Attributes, &NoSignals) == 0 &&
               posix_spawnattr_setsigdefault(&Attributes, &AllSignals) == 0 &&
               posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t Child = -1;
    // posix_spawn reports a program that cannot be executed (missing, not executable) as its result.
    const bool Started = Prepared && posix_spawn(&Child, Program.c_str(), &Actions, &Attributes, Argv.data(), environ) == 0;
    posix_spawnattr_destroy(&Attributes);
    posix_spawn_file_actions_destroy(&Actions);
    if (!Started)
        return false;
    // Nobody waits for the program's outcome; a small thread collects it so that no zombie stays behind.
    try {
        std::thread([Child] {
            int Status = 0;
            while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
    }
    return true;
}
