// Small helpers the download benchmarks share: programs on the PATH, child processes, loopback ports, test
// files and this process's memory figures. Linux only, as the benchmarks are.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// The full name of an executable program: the PATH's folders first, then the Extra ones (system programs
// such as nginx live in sbin, which a user's PATH may lack). Empty when there is none.
inline std::string FindProgram(const std::string& Name,
                               const std::vector<std::string>& Extra = {"/usr/sbin", "/sbin", "/usr/local/sbin"}) {
    std::vector<std::string> Folders;
    if (const char* Path = std::getenv("PATH")) {
        std::stringstream Stream(Path);
        for (std::string Folder; std::getline(Stream, Folder, ':');)
            if (!Folder.empty())
                Folders.push_back(Folder);
    }
    Folders.insert(Folders.end(), Extra.begin(), Extra.end());
    for (const std::string& Folder : Folders) {
        const std::filesystem::path Candidate = std::filesystem::path(Folder) / Name;
        if (access(Candidate.c_str(), X_OK) == 0)
            return Candidate.string();
    }
    return {};
}

// A memory figure of a process from /proc/<Process>/status, in KiB; -1 when it cannot be read.
inline long StatusKiB(const std::string& Field, const std::string& Process = "self") {
    std::ifstream Status("/proc/" + Process + "/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind(Field + ":", 0) == 0)
            return std::stol(Line.substr(Field.size() + 1));
    return -1;
}

// Processor time (user + system) in milliseconds of getrusage's Who: RUSAGE_SELF for every thread of this
// process, RUSAGE_CHILDREN for the children that ended and were waited for.
inline double CPUMilliseconds(int Who) {
    rusage Usage{};
    getrusage(Who, &Usage);
    return (Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * 1000.0 + (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1000.0;
}

// Processor time in milliseconds a running process, every thread of it, and its children that are still
// running have used so far (the nanoseconds on a processor of /proc/<pid>/task/<tid>/schedstat); 0 for a
// process that is gone.
inline double TreeCPUMilliseconds(pid_t Process) {
    double Total = 0;
    const std::filesystem::path Tasks = "/proc/" + std::to_string(Process) + "/task";
    std::error_code Error;
    for (std::filesystem::directory_iterator It(Tasks, Error), End; !Error && It != End; It.increment(Error)) {
        std::ifstream Schedule(It->path() / "schedstat");
        unsigned long long Nanoseconds = 0;
        if (Schedule >> Nanoseconds)
            Total += static_cast<double>(Nanoseconds) / 1e6;
        std::ifstream Children(It->path() / "children");
        for (pid_t Child = 0; Children >> Child;)
            Total += TreeCPUMilliseconds(Child);
    }
    return Total;
}

// Lowers this process's VmHWM to its current resident size (Linux 4.0 and later). False where the kernel
// refuses.
inline bool ResetPeakMemory() {
    std::ofstream ClearRefs("/proc/self/clear_refs");
    ClearRefs << "5";
    ClearRefs.close();
    return !ClearRefs.fail();
}

// Exit status (-1 when killed). PeakKiB, when given, gets the child's peak resident memory, read from its
// VmHWM every 10 ms while it runs: the resource usage of a spawned child would also count this process's
// memory, which the child shared until its exec.
inline int WaitExit(pid_t Child, long* PeakKiB = nullptr) {
    int Status = 0;
    if (PeakKiB) {
        *PeakKiB = 0;
        while (waitpid(Child, &Status, WNOHANG) == 0) {
            *PeakKiB = std::max(*PeakKiB, StatusKiB("VmHWM", std::to_string(Child)));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// A loopback port nobody listens on right now.
inline int FreePort() {
    const int Socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
    close(Socket);
    return ntohs(Address.sin_port);
}

// A file of Size bytes of a repeatable pseudo-random pattern (the Seed picks it); its folders are made.
inline void WritePattern(const std::filesystem::path& Path, std::size_t Size, std::uint32_t Seed) {
    std::filesystem::create_directories(Path.parent_path());
    std::vector<char> Block(std::min<std::size_t>(Size, std::size_t(1) << 20));
    std::ofstream Out(Path, std::ios::binary);
    std::uint32_t State = Seed * 2654435761u + 1;
    for (std::size_t Written = 0; Written < Size;) {
        const std::size_t Piece = std::min(Block.size(), Size - Written);
        for (std::size_t Index = 0; Index < Piece; ++Index) {
            State ^= State << 13;
            State ^= State >> 17;
            State ^= State << 5;
            Block[Index] = static_cast<char>(State);
        }
        Out.write(Block.data(), static_cast<std::streamsize>(Piece));
        Written += Piece;
    }
}

} // namespace bench
