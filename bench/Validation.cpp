// Validation of a large client against the plain tool: a generated client of 5,000+ files and more than
// 1 GiB, every file inside a checked folder (so every one is sized and hashed), validated with the parallel
// mode through each MD5 engine this processor runs (AVX-512, AVX2 and the plain path, forced one after the
// other), and the same tree hashed by find | xargs -P<cores> md5sum. All run on a warm page cache. Prints
// the best of the rounds of each, each engine's ratio to the tool (goals: AVX-512 at most 0.35, AVX2 at
// most 0.5, plain at most 1.1) and the peak memory each validation added.
//
//   bench_Validation [folder] [rounds]   the tree goes into a fresh folder below [folder] (default: the
//                                        system's temporary folder) and is removed at the end; rounds
//                                        default to 3
//
// The Windows build's copy runs under Wine (bash tests/support/wine-test.sh wine bench_Validation.exe):
// the tool then runs on Linux through the runner of Linux programs that script starts, over the same tree
// (its Linux path from Wine), and the plain path's MD5 is the system's (CNG: under Wine, Wine's bcrypt).
// Wine's file layer is not Windows': its figures say how this build behaves there, not on Windows.
#include "integrity/FilesValidation.h"
#include "transport/cHash.h"
#include "util/MD5Engine.h"
#include "util/FileAPI.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

constexpr int SmallFiles = 5000; // jar-sized files, 16 KiB .. 200 KiB
constexpr int LargeFiles = 24;   // asset packs of 28 MiB each
constexpr std::size_t LargeFileSize = std::size_t(28) << 20;

double Seconds(std::chrono::steady_clock::duration Duration) {
    return std::chrono::duration<double>(Duration).count();
}

#ifdef _WIN32
constexpr int RUSAGE_SELF = 0;
constexpr int RUSAGE_CHILDREN = 1;

// Processor time (user + system) so far of this process; the tool's runs on Linux are not counted (0).
double ProcessorSeconds(int Who) {
    FILETIME Created, Exited, Kernel, User;
    if (Who != RUSAGE_SELF || !GetProcessTimes(GetCurrentProcess(), &Created, &Exited, &Kernel, &User))
        return 0;
    auto Ticks = [](const FILETIME& Time) { return (std::uint64_t(Time.dwHighDateTime) << 32) | Time.dwLowDateTime; };
    return static_cast<double>(Ticks(Kernel) + Ticks(User)) / 1e7;
}

// The working set ("VmRSS") or its peak ("VmHWM") in KiB; -1 when it cannot be read.
long StatusKiB(const std::string& Name) {
    PROCESS_MEMORY_COUNTERS Counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &Counters, sizeof(Counters)))
        return -1;
    return static_cast<long>((Name == "VmHWM" ? Counters.PeakWorkingSetSize : Counters.WorkingSetSize) / 1024);
}

// The peak working set cannot start again: the memory each validation adds is not measured here.
bool ResetPeakRss() {
    return false;
}

// One request to the runner of Linux programs (tests/support/linux-runner.php: a line of JSON each way, one
// request per connection); its answer, empty when it cannot be reached.
std::string AskLinuxRunner(const std::string& Request) {
    const char* Address = std::getenv("QUARNEL_LINUX_RUNNER"); // "127.0.0.1:port"
    if (Address == nullptr || std::strchr(Address, ':') == nullptr)
        return {};
    static const bool Started = [] {
        WSADATA Data;
        return WSAStartup(MAKEWORD(2, 2), &Data) == 0;
    }();
    if (!Started)
        return {};
    const SOCKET Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in Peer{};
    Peer.sin_family = AF_INET;
    Peer.sin_port = htons(static_cast<u_short>(std::atoi(std::strchr(Address, ':') + 1)));
    Peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string Answer;
    if (Socket != INVALID_SOCKET && connect(Socket, reinterpret_cast<sockaddr*>(&Peer), sizeof(Peer)) == 0) {
        const std::string Line = Request + "\n";
        send(Socket, Line.data(), static_cast<int>(Line.size()), 0);
        char Buffer[512];
        for (int Received; Answer.find('\n') == std::string::npos && (Received = recv(Socket, Buffer, sizeof(Buffer), 0)) > 0;)
            Answer.append(Buffer, static_cast<std::size_t>(Received));
    }
    if (Socket != INVALID_SOCKET)
        closesocket(Socket);
    return Answer;
}

// A JSON string of Text (the command holds quotes, never control characters).
std::string JSONText(const std::string& Text) {
    std::string Result = "\"";
    for (char C : Text)
        Result += C == '"' || C == '\\' ? std::string("\\") + C : std::string(1, C);
    return Result + "\"";
}

// Runs the shell command on Linux through the runner and waits for its end; its exit status, -1 when it
// could not be run.
int RunOnLinux(const std::string& Command) {
    const std::string Started = AskLinuxRunner(R"({"spawn": ["/bin/sh", "-c", )" + JSONText(Command) +
                                               R"(], "env": {}, "out": "/dev/null", "err": "/dev/null"})");
    const auto IdAt = Started.find("\"id\":");
    const long Id = IdAt == std::string::npos ? 0 : std::strtol(Started.c_str() + IdAt + 5, nullptr, 10);
    if (Id <= 0)
        return -1;
    for (;;) {
        const std::string Status = AskLinuxRunner(R"({"poll": )" + std::to_string(Id) + "}");
        if (Status.empty())
            return -1;
        if (Status.find("\"running\":false") != std::string::npos) {
            const auto ExitAt = Status.find("\"exit\":");
            return ExitAt == std::string::npos ? -1 : std::atoi(Status.c_str() + ExitAt + 7);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The Linux path of a path under Wine (Wine's own export), empty when there is none.
std::string LinuxPathOf(const std::filesystem::path& Path) {
    using TUnixName = char*(CDECL*)(LPCWSTR);
    const auto UnixName = reinterpret_cast<TUnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* Name = UnixName != nullptr ? UnixName(Path.wstring().c_str()) : nullptr;
    if (Name == nullptr)
        return {};
    std::string Result = Name;
    HeapFree(GetProcessHeap(), 0, Name);
    return Result;
}
#else
// Processor time (user + system) so far of this process's threads (RUSAGE_SELF) or its waited-for children.
double ProcessorSeconds(int Who) {
    rusage Usage{};
    getrusage(Who, &Usage);
    return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKiB(const std::string& Name) {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.compare(0, Name.size() + 1, Name + ":") == 0)
            return std::strtol(Line.c_str() + Name.size() + 1, nullptr, 10);
    return -1;
}

// Lets VmHWM (the peak resident size) start again from the current size.
bool ResetPeakRss() {
    std::ofstream ClearRefs("/proc/self/clear_refs");
    ClearRefs << "5";
    return static_cast<bool>(ClearRefs.flush());
}
#endif

// Writes Size pseudo-random bytes to Path in 1 MiB pieces and returns their MD5 as hexadecimal text.
std::string WriteFile(const std::string& Path, std::size_t Size, std::uint64_t Seed) {
    static std::vector<std::uint64_t> Piece((std::size_t(1) << 20) / sizeof(std::uint64_t));
    const TFileHandle Handle = OpenFileHandle(Path, FILE_DISPOSITION_CREATE_ALWAYS, FILE_ACCESS_WRITE, FILE_SHARING_NONE, true);
    if (!Handle.Valid()) {
        std::fprintf(stderr, "cannot write %s\n", Path.c_str());
        std::exit(1);
    }
    TMD5Context Context;
    std::uint64_t State = Seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t Left = Size; Left > 0;) {
        for (auto& Word : Piece) {
            State ^= State << 13;
            State ^= State >> 7;
            State ^= State << 17;
            Word = State;
        }
        const std::size_t Count = std::min(Left, Piece.size() * sizeof(std::uint64_t));
        WriteExact(Handle, Piece.data(), Count);
        Context.Update(Piece.data(), Count);
        Left -= Count;
    }
    TMD5Digest Digest;
    Context.Final(Digest);
    return DigestToHex(Digest);
}

} // namespace

int main(int Argc, char** Argv) {
    const std::filesystem::path Parent =
        Argc > 1 && Argv[1][0] != '\0' ? std::filesystem::path(Argv[1]) : std::filesystem::temp_directory_path();
    const int Rounds = Argc > 2 ? std::max(1, std::atoi(Argv[2])) : 3;
    const std::filesystem::path Base = Parent / ("quarnel-bench-validation-" + std::to_string(std::random_device()()));
    const std::string Client = "client";
    std::filesystem::create_directories(Base / Client);

    std::printf("generating the client in %s ...\n", Base.string().c_str());
    std::fflush(stdout);
    TJSONValue Files = TJSONValue::array();
    std::uint64_t TotalBytes = 0;
    std::mt19937 Sizes(12345);
    std::uniform_int_distribution<std::size_t> SmallSize(16 << 10, 200 << 10);
    for (int Index = 0; Index < SmallFiles + LargeFiles; ++Index) {
        const bool Large = Index >= SmallFiles;
        const std::size_t Size = Large ? LargeFileSize : SmallSize(Sizes);
        const std::string Relative = Client + (Large ? "/assets/pack" : "/mods/group" + std::to_string(Index % 50) + "/mod") +
                                     std::to_string(Index) + (Large ? ".zip" : ".jar");
        const std::string Hash = WriteFile((Base / Relative).string(), Size, static_cast<std::uint64_t>(Index));
        Files.push_back({{"path", Relative}, {"size", Size}, {"hash", Hash}});
        TotalBytes += Size;
    }
    const TJSONValue Checkings = TJSONValue::parse(R"([{"path": "mods", "mask": "*", "recursive": true},
                                                       {"path": "assets", "mask": "*", "recursive": true}])");
    TFilesValidator Validator;
    if (!Validator.ExtractCheckingsInfo(&Checkings).Success() || !Validator.ExtractValidFilesInfo(&Files).Success()) {
        std::fprintf(stderr, "the generated lists were refused\n");
        return 1;
    }
    Files = TJSONValue(); // only the validator's map stays

    const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
    // -n spreads the files over the processes; without it xargs hands all of them to one md5sum.
#ifdef _WIN32
    const std::string ClientOnLinux = LinuxPathOf(Base / Client);
    if (ClientOnLinux.empty() || RunOnLinux("true") != 0) {
        std::fprintf(stderr, "the tool runs on Linux: start this under Wine through tests/support/wine-test.sh\n");
        return 1;
    }
#else
    const std::string ClientOnLinux = (Base / Client).string();
#endif
    const std::string Command =
        "find '" + ClientOnLinux + "' -type f -print0 | xargs -0 -n 64 -P" + std::to_string(Cores) + " md5sum > /dev/null";
    // Wall time and processor time of one run; a loaded machine inflates the second far less.
    struct TTiming {
        double Wall = 1e9;
        double Processor = 1e9;
        void KeepBest(const TTiming& Other) {
            Wall = std::min(Wall, Other.Wall);
            Processor = std::min(Processor, Other.Processor);
        }
    };
    auto TimeValidation = [&](MD5_ENGINE_KIND Kind) {
        Validator.SetHashEngine(Kind);
        const double ProcessorStart = ProcessorSeconds(RUSAGE_SELF);
        const auto Start = std::chrono::steady_clock::now();
        const VALIDATION_STATUS Status = Validator.Validate(Base.string(), Client, true);
        const TTiming Timing{Seconds(std::chrono::steady_clock::now() - Start), ProcessorSeconds(RUSAGE_SELF) - ProcessorStart};
        if (Status != VALIDATION_STATUS_SUCCESS) {
            std::fprintf(stderr, "validation did not succeed (%d)\n", static_cast<int>(Status));
            std::exit(1);
        }
        return Timing;
    };
    auto TimeTool = [&] {
        const double ProcessorStart = ProcessorSeconds(RUSAGE_CHILDREN);
        const auto Start = std::chrono::steady_clock::now();
#ifdef _WIN32
        if (RunOnLinux(Command) != 0) {
#else
        if (std::system(Command.c_str()) != 0) {
#endif
            std::fprintf(stderr, "md5sum run failed\n");
            std::exit(1);
        }
        return TTiming{Seconds(std::chrono::steady_clock::now() - Start), ProcessorSeconds(RUSAGE_CHILDREN) - ProcessorStart};
    };

    struct TEngineRun {
        MD5_ENGINE_KIND Kind;
        double Goal;
        TTiming Best;
        double PeakMiB = -1;
    };
    std::vector<TEngineRun> Engines;
    for (const auto& [Kind, Goal] : {std::pair{MD5_ENGINE_AVX512, 0.35}, {MD5_ENGINE_AVX2, 0.5}, {MD5_ENGINE_PLAIN, 1.1}})
        if (MD5EngineSupported(Kind))
            Engines.push_back({Kind, Goal, TTiming{}, -1});
        else
            std::printf("%s: not supported by this processor, left out\n", MD5EngineKindName(Kind));

    // Warm the page cache (and the worker pool) once; each engine's first run measures the memory it adds.
    TimeTool();
    const long RssBefore = StatusKiB("VmRSS");
    for (TEngineRun& Run : Engines) {
        const bool PeakReset = ResetPeakRss();
        const long Before = StatusKiB("VmRSS");
        TimeValidation(Run.Kind);
        const long Peak = StatusKiB("VmHWM");
        if (PeakReset && Before >= 0 && Peak >= 0)
            Run.PeakMiB = static_cast<double>(Peak - Before) / 1024;
    }
    // Then the rounds alternate all of them, so that other load on the machine hits each alike.
    TTiming BestTool;
    for (int Round = 0; Round < Rounds; ++Round) {
        BestTool.KeepBest(TimeTool());
        for (TEngineRun& Run : Engines)
            Run.Best.KeepBest(TimeValidation(Run.Kind));
    }

    const double MiB = static_cast<double>(TotalBytes) / (1 << 20);
    std::printf("files: %d, total: %.2f GiB, processors: %u, best of %d rounds\n", SmallFiles + LargeFiles,
                static_cast<double>(TotalBytes) / (1u << 30), Cores, Rounds);
    std::printf("find | xargs -P%u md5sum:   %.3f s  (%.0f MiB/s)  processor %.3f s\n", Cores, BestTool.Wall, MiB / BestTool.Wall,
                BestTool.Processor);
    for (const TEngineRun& Run : Engines) {
        std::printf("Validate, %-7s %2d lanes: %.3f s  (%.0f MiB/s)  ratio %.3f (goal <= %.2f)  processor %.3f s",
                    MD5EngineKindName(Run.Kind), MD5EngineLanes(Run.Kind), Run.Best.Wall, MiB / Run.Best.Wall,
                    Run.Best.Wall / BestTool.Wall, Run.Goal, Run.Best.Processor);
        if (BestTool.Processor > 0) // not known of a tool that ran on Linux for the Windows build
            std::printf(" (ratio %.3f)", Run.Best.Processor / BestTool.Processor);
        if (Run.PeakMiB >= 0)
            std::printf("  peak memory added %.1f MiB", Run.PeakMiB);
        std::printf("\n");
    }
    if (RssBefore >= 0)
        std::printf("resident before the validations: %.1f MiB (goal for the added peak: <= 64 MiB)\n",
                    static_cast<double>(RssBefore) / 1024);

    std::error_code Error;
    std::filesystem::remove_all(Base, Error);
    return 0;
}
