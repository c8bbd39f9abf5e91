// Child processes of the end-to-end tests (quarnel-cli, the back end's tools): started without a shell,
// standard input from the null device, standard output and error into files. In the Windows build under
// Wine, a Windows program (".exe") is started by Windows; a Linux program (the back end's tools) by the
// runner of tests/support/linux-runner.php, since Wine cannot wait for a Linux program it starts.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct TSpawnedOutcome {
    int Exit = -1; // -1 when the child did not start or did not end by itself
    std::string Out, Err;
};

// Starts Words[0] with Words as its arguments and this process's environment, Environment's variables
// added or replaced. The output files are replaced, or appended to with Append. Returns the child's id, or
// 0 when it could not be started.
pid_t SpawnChild(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment,
                 const std::string& OutPath, const std::string& ErrPath, bool Append = false);
// As SpawnChild, standard input read from the file InputPath; Words[0] without a folder is looked up on PATH.
pid_t SpawnChildWithInput(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment,
                          const std::string& InputPath, const std::string& OutPath, const std::string& ErrPath);
// Waits for the child (if it started) and reads its two output files.
TSpawnedOutcome WaitChild(pid_t Child, const std::string& OutPath, const std::string& ErrPath);
// True while the child runs (it has not ended and not been waited for).
bool ChildRunning(pid_t Child);
// Path as a Linux program started by SpawnChild reads it inside a file (a configuration): the path itself
// on Linux, its Linux form under Wine.
std::string PathForLinuxProgram(const std::filesystem::path& Path);
// Asks the child to end (SIGTERM; on Windows it is terminated) and waits for its end.
void StopChild(pid_t Child);
