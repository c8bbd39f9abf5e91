/*
 * Starts, polls, awaits and stops children with POSIX calls. The id handed out is the process id
 * itself, so no table of children is kept here. Both start functions go through one helper and
 * differ in input, append mode and the search on PATH.
 */
#include "support/ChildProcess.h"

#include "support/TestPaths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment,
            const std::string& InputPath, const std::string& OutPath, const std::string& ErrPath, bool Append, bool Search) {
    if (Words.empty())
        return 0;
    std::vector<std::string> Variables;
    for (char** Entry = environ; *Entry; ++Entry) {
        const std::string Text = *Entry;
        // Leaves out what Environment replaces, so a name does not appear twice; "HOME=/x" is
        // compared as "HOME".
        if (!Environment.count(Text.substr(0, Text.find('='))))
            Variables.push_back(Text);
    }
    for (const auto& [Name, Value] : Environment)
        Variables.push_back(Name + "=" + Value);
    // The argument array needs writable strings. The pointers stay valid because neither vector of
    // strings changes after they are taken.
    std::vector<std::string> Arguments = Words;
    std::vector<char*> Argv, Envp;
    for (auto& Word : Arguments)
        Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    for (auto& Variable : Variables)
        Envp.push_back(Variable.data());
    Envp.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // These actions run in the child, so this process keeps its own standard streams.
    posix_spawn_file_actions_addopen(&Actions, 0, InputPath.c_str(), O_RDONLY, 0);
    // With O_APPEND each write goes to the end, so both outputs can name the same file.
    const int Mode = O_WRONLY | O_CREAT | (Append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), Mode, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), Mode, 0600);
    pid_t Child = 0;
    const int Failed = Search ? posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), Envp.data())
                              : posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
    // The spawn calls return an error number and may leave Child undefined, so it is reset to the
    // 0 that means not started.
    if (Failed != 0)
        Child = 0;
    posix_spawn_file_actions_destroy(&Actions);
    return Child;
}

} // namespace

pid_t SpawnChild(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment,
                 const std::string& OutPath, const std::string& ErrPath, bool Append) {
    return Spawn(Words, Environment, "/dev/null", OutPath, ErrPath, Append, false);
}

pid_t SpawnChildWithInput(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment,
                          const std::string& InputPath, const std::string& OutPath, const std::string& ErrPath) {
    return Spawn(Words, Environment, InputPath, OutPath, ErrPath, false, true);
}

TSpawnedOutcome WaitChild(pid_t Child, const std::string& OutPath, const std::string& ErrPath) {
    TSpawnedOutcome Result;
    int Status = 0;
    // A child ended by a signal has no exit status and gives -1.
    if (Child > 0 && waitpid(Child, &Status, 0) == Child)
        Result.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    // Read after the wait, when the child has finished writing.
    Result.Out = ReadFileText(OutPath);
    Result.Err = ReadFileText(ErrPath);
    return Result;
}

bool ChildRunning(pid_t Child) {
    // With WNOHANG, 0 means still running; once the child has ended, this call collects its
    // status.
    return Child > 0 && waitpid(Child, nullptr, WNOHANG) == 0;
}

void StopChild(pid_t Child) {
    // For kill, 0 or a negative number would mean a process group instead of one child.
    if (Child <= 0)
        return;
    kill(Child, SIGTERM);
    waitpid(Child, nullptr, 0);
}

std::string PathForLinuxProgram(const std::filesystem::path& Path) {
    return Path.string();
}
