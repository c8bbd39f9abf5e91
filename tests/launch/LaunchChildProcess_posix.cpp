/*
 * Starts the launch child and gathers its output and error text through two pipes until both close
 * or the time limit passes. The child is then reaped, and its wait status fills in the exit code
 * or the signal. A failure before the child runs returns with Started still false.
 */
#include "LaunchChildProcess.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TChildOutcome RunLaunchChild(const std::map<std::string, std::string>& Keys, std::chrono::seconds Limit) {
    TChildOutcome Outcome;
    std::vector<std::string> Arguments{QUARNEL_LAUNCH_CHILD};
    for (const auto& [Key, Value] : Keys)
        Arguments.push_back(Key + "=" + Value);
    std::vector<char*> Argv;
    // The pointers lead into Arguments, which must not change until the spawn is done.
    for (std::string& Argument : Arguments)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);

    int Out[2], Err[2];
    if (::pipe2(Out, O_CLOEXEC) != 0)
        return Outcome;
    if (::pipe2(Err, O_CLOEXEC) != 0) {
        ::close(Out[0]);
        ::close(Out[1]);
        return Outcome;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The copies at 1 and 2 lose the close-on-exec flag, so the child keeps only these two pipe
    // ends.
    posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
    posix_spawn_file_actions_adddup2(&Actions, Err[1], 2);
    pid_t Child = -1;
    const int Spawned = ::posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
    // The write ends are closed next, since no end of file would arrive while this process held
    // one.
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Out[1]);
    ::close(Err[1]);
    if (Spawned != 0) {
        ::close(Out[0]);
        ::close(Err[0]);
        return Outcome;
    }
    Outcome.Started = true;

    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    // Both pipes are watched together, because a child blocked on one full pipe would never finish
    // the other.
    pollfd Pipes[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
    std::string* Sinks[2] = {&Outcome.Out, &Outcome.Err};
    int Open = 2;
    while (Open > 0) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0) {
            Outcome.TimedOut = true;
            ::kill(Child, SIGKILL);
            break;
        }
        if (::poll(Pipes, 2, static_cast<int>(Left.count())) < 0 && errno != EINTR)
            break;
        for (int Index = 0; Index < 2; ++Index) {
            if (Pipes[Index].fd < 0 || Pipes[Index].revents == 0)
                continue;
            char Buffer[4096];
            const ssize_t Count = ::read(Pipes[Index].fd, Buffer, sizeof(Buffer));
            if (Count > 0) {
                Sinks[Index]->append(Buffer, static_cast<std::size_t>(Count));
            } else if (Count == 0 || errno != EINTR) {
                ::close(Pipes[Index].fd);
                // poll skips a negative descriptor, and the clean-up below does not close it
                // twice.
                Pipes[Index].fd = -1;
                --Open;
            }
        }
    }
    for (pollfd& Pipe : Pipes)
        if (Pipe.fd >= 0)
            ::close(Pipe.fd);

    int Status = 0;
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(Status)) {
        Outcome.Exited = true;
        Outcome.ExitCode = WEXITSTATUS(Status);
    } else if (WIFSIGNALED(Status)) {
        Outcome.Signal = WTERMSIG(Status);
    }
    return Outcome;
}
