// Download throughput and memory of the multi-file downloader against nginx on loopback.
//
// The program starts its own nginx (temporary prefix and configuration under the system's temporary folder,
// an ephemeral port) over 2,000 files of 4-64 KiB and one file of 256 MiB, then measures:
//  - BM_SmallFiles_Launcher: a parallel run of THTTPMultiLoader over the 2,000 files, progress handed to this
//    thread, which serves hand-overs as the interface thread does;
//  - BM_SmallFiles_Curl: the same files fetched by `curl --parallel --parallel-max 16` in one process;
//    the two alternate over several rounds, each with the processor time of the process that fetched;
//  - BM_LargeFile_Launcher: the 256 MiB file through the downloader, with the process's peak resident memory
//    (VmHWM, reset through /proc/self/clear_refs before each run) as a counter;
//  - BM_LargeFile_Curl: the same file fetched by curl.
// At the end it prints the launcher-to-curl time ratio for the small files and the peak memory.
//
// Needs nginx and curl on PATH (or nginx in /usr/sbin): scripts/install-deps.sh installs both.
#include "BenchSupport.h"
#include "core/LauncherSettings.h"
#include "download/HTTPMultiLoader.h"
#include "download/TimeManagement.h"
#include "util/MainLoopDispatcher.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr int SmallFileCount = 2000;
constexpr std::size_t LargeFileSize = std::size_t(256) << 20;
constexpr int SmallFileRounds = 5;

struct TFixture {
    fs::path Root; // everything of the benchmark lives below it
    int Port = 0;
    pid_t Nginx = -1;
    std::vector<TDownloadFileInfo> SmallFiles;
    std::uint64_t SmallBytes = 0;
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port); }
};
TFixture Fixture;

pid_t Spawn(const std::vector<std::string>& Arguments) {
    std::vector<char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    pid_t Child = -1;
    if (posix_spawn(&Child, Argv[0], nullptr, nullptr, Argv.data(), environ) != 0)
        return -1;
    return Child;
}

bool PortAccepts(int Port) {
    const int Socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<std::uint16_t>(Port));
    const bool Connected = connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    close(Socket);
    return Connected;
}

bool StartFixture() {
    const std::string NginxPath = FindProgram("nginx", {"/usr/sbin", "/usr/local/sbin"});
    if (NginxPath.empty() || FindProgram("curl").empty()) {
        std::cerr << "nginx and curl are needed (scripts/install-deps.sh installs them)\n";
        return false;
    }
    std::string Template = (fs::temp_directory_path() / "quarnel-bench-dl-XXXXXX").string();
    if (!mkdtemp(Template.data()))
        return false;
    Fixture.Root = Template;
    // nginx's workers may run as another user: the served tree must be readable by everyone.
    chmod(Fixture.Root.c_str(), 0755);
    const fs::path Www = Fixture.Root / "www";
    fs::create_directories(Www / "files");
    fs::create_directories(Fixture.Root / "nginx" / "tmp");

    std::uint32_t State = 12345;
    for (int Index = 0; Index < SmallFileCount; ++Index) {
        State = State * 1664525u + 1013904223u;
        const std::size_t Size = 4096 + (State >> 8) % (60 * 1024 + 1);
        const std::string Link = "files/d" + std::to_string(Index % 20) + "/f" + std::to_string(Index) + ".bin";
        fs::create_directories((Www / Link).parent_path());
        WritePattern(Www / Link, Size, static_cast<std::uint32_t>(Index));
        Fixture.SmallFiles.push_back({static_cast<std::int32_t>(Size), Link});
        Fixture.SmallBytes += Size;
    }
    WritePattern(Www / "large.bin", LargeFileSize, 99);
    for (auto It = fs::recursive_directory_iterator(Fixture.Root); It != fs::recursive_directory_iterator(); ++It)
        chmod(It->path().c_str(), It->is_directory() ? 0755 : 0644);

    Fixture.Port = FreePort();
    const fs::path Prefix = Fixture.Root / "nginx";
    std::ofstream Config(Prefix / "nginx.conf");
    if (geteuid() == 0)
        Config << "user root;\n"; // the tree lives in a private temporary folder
    Config << "worker_processes 2;\n"
           << "daemon off;\n"
           << "pid " << (Prefix / "nginx.pid").string() << ";\n"
           << "error_log " << (Prefix / "error.log").string() << " warn;\n"
           << "events { worker_connections 1024; }\n"
           << "http {\n"
           << "  access_log off;\n"
           << "  sendfile on;\n"
           << "  tcp_nopush on;\n"
           << "  keepalive_requests 100000;\n"
           << "  default_type application/octet-stream;\n";
    for (const char* Kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        Config << "  " << Kind << "_temp_path " << (Prefix / "tmp" / Kind).string() << ";\n";
    Config << "  server {\n"
           << "    listen 127.0.0.1:" << Fixture.Port << ";\n"
           << "    root " << Www.string() << ";\n"
           << "  }\n"
           << "}\n";
    Config.close();

    Fixture.Nginx =
        Spawn({NginxPath, "-e", (Prefix / "error.log").string(), "-p", Prefix.string(), "-c", (Prefix / "nginx.conf").string()});
    if (Fixture.Nginx < 0)
        return false;
    for (int Attempt = 0; Attempt < 100 && !PortAccepts(Fixture.Port); ++Attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!PortAccepts(Fixture.Port)) {
        std::cerr << "nginx did not start; see " << (Prefix / "error.log").string() << "\n";
        return false;
    }
    return true;
}

void StopFixture() {
    if (Fixture.Nginx > 0) {
        kill(Fixture.Nginx, SIGQUIT);
        WaitExit(Fixture.Nginx);
    }
    if (!Fixture.Root.empty()) {
        std::error_code Ignored;
        fs::remove_all(Fixture.Root, Ignored);
    }
}

// Processor time (user + system) of this process's threads, or of its waited-for children, in ms.
// One run of the downloader, waited for on this thread the way the window waits: serving hand-overs.
TSummaryDownloadInfo RunLauncher(const std::string& Destination, const std::vector<TDownloadFileInfo>& List,
                                 std::size_t& Errors) {
    THTTPMultiLoader Loader;
    TSummaryDownloadInfo Final;
    bool Finished = false;
    Loader.DownloadList(Destination, Fixture.Base(), List, true,
                        [&](const TSummaryDownloadInfo& Summary, const TDownloadInfo&, const THTTPSender*) {
                            if (Summary.IsFinished) {
                                Final = Summary;
                                Finished = true;
                            }
                        });
    UIDispatcher().WaitUntil([&] { return Finished; });
    Loader.WaitForDownloadComplete();
    Errors = Loader.DownloadErrorsList().size();
    return Final;
}

fs::path FreshDestination(const std::string& Name) {
    const fs::path Destination = Fixture.Root / Name;
    std::error_code Ignored;
    fs::remove_all(Destination, Ignored);
    fs::create_directories(Destination);
    return Destination;
}

void BM_SmallFiles_Launcher(benchmark::State& State) {
    for (auto _ : State) {
        State.PauseTiming();
        const fs::path Destination = FreshDestination("launcher-small");
        const double CPUBefore = CPUMilliseconds(RUSAGE_SELF);
        State.ResumeTiming();
        std::size_t Errors = 0;
        const TSummaryDownloadInfo Final = RunLauncher(Destination.string(), Fixture.SmallFiles, Errors);
        State.counters["ProcessCPUms"] = CPUMilliseconds(RUSAGE_SELF) - CPUBefore;
        if (Final.FilesDownloaded != SmallFileCount || Errors != 0 || Final.Downloaded != Fixture.SmallBytes)
            State.SkipWithError("the run did not fetch every file");
    }
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Fixture.SmallBytes));
    State.SetItemsProcessed(State.iterations() * SmallFileCount);
}

void BM_SmallFiles_Curl(benchmark::State& State) {
    const fs::path Destination = Fixture.Root / "curl-small";
    const fs::path ConfigPath = Fixture.Root / "curl-small.conf";
    {
        std::ofstream Config(ConfigPath);
        for (const TDownloadFileInfo& Entry : Fixture.SmallFiles)
            Config << "url = \"" << Fixture.Base() << "/" << Entry.RelativeLink << "\"\n"
                   << "output = \"" << (Destination / Entry.RelativeLink).string() << "\"\n";
    }
    const std::string Curl = FindProgram("curl");
    for (auto _ : State) {
        State.PauseTiming();
        FreshDestination("curl-small");
        const double CPUBefore = CPUMilliseconds(RUSAGE_CHILDREN);
        State.ResumeTiming();
        const pid_t Child = Spawn({Curl, "--silent", "--no-progress-meter", "--show-error", "--fail", "--create-dirs",
                                   "--parallel", "--parallel-max", "16", "--config", ConfigPath.string()});
        if (Child < 0 || WaitExit(Child) != 0)
            State.SkipWithError("curl failed");
        State.counters["ProcessCPUms"] = CPUMilliseconds(RUSAGE_CHILDREN) - CPUBefore;
    }
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Fixture.SmallBytes));
    State.SetItemsProcessed(State.iterations() * SmallFileCount);
}

long PeakKiBOfLargeRuns = 0;
long BaselineKiBOfLargeRuns = 0;
bool PeakWasReset = false;

void BM_LargeFile_Launcher(benchmark::State& State) {
    const std::vector<TDownloadFileInfo> List = {{static_cast<std::int32_t>(LargeFileSize), "large.bin"}};
    for (auto _ : State) {
        State.PauseTiming();
        const fs::path Destination = FreshDestination("launcher-large");
        const long Baseline = StatusKiB("VmRSS");
        PeakWasReset = ResetPeakMemory();
        State.ResumeTiming();
        std::size_t Errors = 0;
        const TSummaryDownloadInfo Final = RunLauncher(Destination.string(), List, Errors);
        State.PauseTiming();
        const long Peak = StatusKiB("VmHWM");
        PeakKiBOfLargeRuns = std::max(PeakKiBOfLargeRuns, Peak);
        BaselineKiBOfLargeRuns = std::max(BaselineKiBOfLargeRuns, Baseline);
        if (Final.FilesDownloaded != 1 || Errors != 0 || fs::file_size(Destination / "large.bin") != LargeFileSize)
            State.SkipWithError("the large file did not arrive whole");
        State.ResumeTiming();
    }
    State.counters["PeakMiB"] = static_cast<double>(PeakKiBOfLargeRuns) / 1024.0;
    State.counters["BaselineMiB"] = static_cast<double>(BaselineKiBOfLargeRuns) / 1024.0;
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(LargeFileSize));
}

void BM_LargeFile_Curl(benchmark::State& State) {
    const std::string Curl = FindProgram("curl");
    for (auto _ : State) {
        State.PauseTiming();
        const fs::path Destination = FreshDestination("curl-large");
        State.ResumeTiming();
        const pid_t Child = Spawn({Curl, "--silent", "--show-error", "--fail", "--output", (Destination / "large.bin").string(),
                                   Fixture.Base() + "/large.bin"});
        if (Child < 0 || WaitExit(Child) != 0)
            State.SkipWithError("curl failed");
    }
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(LargeFileSize));
}

// Keeps the per-repetition wall times, so that the launcher can be set against curl at the end.
class TCapturingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> Times; // milliseconds per iteration, by benchmark name

    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const Run& Each : Runs)
            if (Each.run_type == Run::RT_Iteration && !Each.error_occurred)
                Times[Each.run_name.function_name].push_back(Each.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(Runs);
    }
    double Median(const std::string& Name) const {
        const auto Found = Times.find(Name);
        if (Found == Times.end() || Found->second.empty())
            return 0;
        std::vector<double> Values = Found->second;
        std::sort(Values.begin(), Values.end());
        return Values[Values.size() / 2];
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!StartFixture()) {
        StopFixture();
        return 1;
    }
    TMainLoopScope Loop;    // this thread plays the interface thread
    ReadTimestampSeconds(); // the clock's one-time calibration stays out of the figures

    // The two small-file runs alternate, so that a change in the machine's load hits both alike.
    for (int Round = 0; Round < SmallFileRounds; ++Round) {
        benchmark::RegisterBenchmark("BM_SmallFiles_Launcher", BM_SmallFiles_Launcher)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark("BM_SmallFiles_Curl", BM_SmallFiles_Curl)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("BM_LargeFile_Launcher", BM_LargeFile_Launcher)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_LargeFile_Curl", BM_LargeFile_Curl)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);

    TCapturingReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);

    const double Launcher = Reporter.Median("BM_SmallFiles_Launcher");
    const double Curl = Reporter.Median("BM_SmallFiles_Curl");
    std::cout << "\nSmall files (" << SmallFileCount << ", " << Fixture.SmallBytes / 1024 << " KiB), median of "
              << SmallFileRounds << " rounds:"
              << " launcher " << Launcher << " ms, curl --parallel-max 16 " << Curl << " ms";
    if (Launcher > 0 && Curl > 0)
        std::cout << ", ratio launcher/curl " << Launcher / Curl << " (goal <= 1.0)";
    std::cout << "\n";
    if (PeakKiBOfLargeRuns > 0)
        std::cout << "Large file (256 MiB): peak resident memory of the process " << PeakKiBOfLargeRuns / 1024.0
                  << " MiB (goal <= 64 MiB), resident before the run " << BaselineKiBOfLargeRuns / 1024.0 << " MiB"
                  << (PeakWasReset ? "" : " (peak not resettable here: it covers the whole process life)") << "\n";
    benchmark::Shutdown();
    StopFixture();
    return 0;
}
