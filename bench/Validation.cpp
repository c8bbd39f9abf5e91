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
#include "integrity/FilesValidation.h"
#include "transport/cHash.h"
#include "util/MD5Engine.h"
#include "util/FileAPI.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int SmallFiles = 5000; // jar-sized files, 16 KiB .. 200 KiB
constexpr int LargeFiles = 24;   // asset packs of 28 MiB each
constexpr std::size_t LargeFileSize = std::size_t(28) << 20;

double Seconds(std::chrono::steady_clock::duration Duration) {
    return std::chrono::duration<double>(Duration).count();
}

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
    const std::string Command = "find '" + (Base / Client).string() + "' -type f -print0 | xargs -0 -n 64 -P" +
                                std::to_string(Cores) + " md5sum > /dev/null";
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
        if (std::system(Command.c_str()) != 0) {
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
        std::printf("Validate, %-7s %2d lanes: %.3f s  (%.0f MiB/s)  ratio %.3f (goal <= %.2f)  processor %.3f s (ratio %.3f)",
                    MD5EngineKindName(Run.Kind), MD5EngineLanes(Run.Kind), Run.Best.Wall, MiB / Run.Best.Wall,
                    Run.Best.Wall / BestTool.Wall, Run.Goal, Run.Best.Processor, Run.Best.Processor / BestTool.Processor);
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
