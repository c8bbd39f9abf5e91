// Downloads on loopback and over a 50 ms round trip: the launcher's downloader against curl, over HTTP/1.1
// and over HTTPS with HTTP/2, and the whole update of the command-line front end, with the contenders
// alternating in one run.
//
// The program builds everything it needs under the system's temporary folder and removes it at the end:
//  - a back end state (server/) whose files folder holds a client of 2,000 files of 4-64 KiB, a tiny Java
//    runtime and one file of 256 MiB, with the sealed lists of make-lists and one account;
//  - a certificate authority and a server certificate (the openssl program);
//  - nginx over that files folder, plain HTTP and HTTPS with HTTP/2 on two ports;
//  - for the 50 ms round trip (root only; skipped with the reason otherwise): two network namespaces, a
//    "client" one where this process, curl, quarnel-cli and the back end's scripts run, and a "server" one
//    where nginx runs, joined by a TUN device in each and a relay inside this program that holds every
//    packet 25 ms in each direction (the kernel here has no netem). Namespaces and devices are removed at
//    the end, also after a failure.
//
// Contenders for the 2,000 files, each round in turn:
//  - launcher/http, launcher/https: one parallel THTTPMultiLoader run (16 connections, MaxParallelDownloads;
//    over HTTP/2 up to 100 streams of one connection), hand-overs served on this thread as the window's
//    thread serves them; https trusts the test's authority through the senders' CAFile, as the launcher's
//    settings give it; the connections each run opened are printed;
//  - curl/h1: `curl --parallel --parallel-max 16 --http1.1` over plain HTTP, one process;
//  - curl/h2: the same over HTTPS with `--http2` (one connection carrying the streams);
//  - curl/h2x100: curl/h2 with 100 transfers at once instead of 16, what multiplexing reaches beyond the
//    launcher's number of transfers;
//  - update: `quarnel-cli update` into an empty working folder against the back end, its files address
//    the nginx over HTTPS: login, lists, validation, download, lists and validation again.
// The 256 MiB file: one run of each downloader contender, alternating, with the peak resident memory of
// this process during the launcher's runs (VmHWM after a reset through /proc/self/clear_refs).
//
//     build/bench/bench_DownloadsNetwork [--rounds N] [--loopback-only] [--only NAME,...]
//
// --only keeps the named contenders (for instance "launcher/http,curl/h1" while profiling one of them);
// the 256 MiB file runs only for the downloader contenders kept.
//
// Needs nginx, curl, openssl, php and ip (iproute2): scripts/install-deps.sh installs them.
#include "BenchSupport.h"
#include "download/HTTPMultiLoader.h"
#include "download/TimeManagement.h"
#include "util/MainLoopDispatcher.h"
#include "util/UIDispatcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

using namespace bench;

constexpr int SmallFileCount = 2000;
constexpr std::size_t LargeFileSize = std::size_t(256) << 20;
constexpr auto OneWayDelay = std::chrono::milliseconds(25);
constexpr int LinkMTU = 9000;
const char* const BackEndKey = "BenchDownloadsKey123";
const char* const Password = "bench password";
const char* const ClientAddress = "10.99.0.1";
const char* const ServerAddress = "10.99.0.2";

// Starts Words[0] without a shell, Environment's variables added; output into Log (appended) when given.
pid_t Spawn(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment = {},
            const std::string& Log = {}) {
    std::vector<std::string> Variables;
    for (char** Entry = environ; *Entry; ++Entry) {
        const std::string Text = *Entry;
        if (!Environment.count(Text.substr(0, Text.find('='))))
            Variables.push_back(Text);
    }
    for (const auto& [Name, Value] : Environment)
        Variables.push_back(Name + "=" + Value);
    std::vector<std::string> Arguments = Words;
    std::vector<char*> Argv, Envp;
    for (std::string& Word : Arguments)
        Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    for (std::string& Variable : Variables)
        Envp.push_back(Variable.data());
    Envp.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    if (!Log.empty()) {
        posix_spawn_file_actions_addopen(&Actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    }
    pid_t Child = -1;
    if (posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), Envp.data()) != 0)
        Child = -1;
    posix_spawn_file_actions_destroy(&Actions);
    return Child;
}

int Run(const std::vector<std::string>& Words, const std::map<std::string, std::string>& Environment = {},
        const std::string& Log = {}) {
    const pid_t Child = Spawn(Words, Environment, Log);
    return Child < 0 ? -1 : WaitExit(Child);
}

// Milliseconds a TCP connection to Host:Port took, or -1 when nothing accepted it.
double ConnectMilliseconds(const std::string& Host, int Port) {
    const int Socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    inet_pton(AF_INET, Host.c_str(), &Address.sin_addr);
    Address.sin_port = htons(static_cast<std::uint16_t>(Port));
    const auto Start = TClock::now();
    const bool Connected = connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    const double Elapsed = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
    close(Socket);
    return Connected ? Elapsed : -1;
}

bool WaitForPort(const std::string& Host, int Port) {
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
        if (ConnectMilliseconds(Host, Port) >= 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void WriteText(const fs::path& Path, const std::string& Text) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

fs::path Fresh(const fs::path& Folder) {
    std::error_code Ignored;
    fs::remove_all(Folder, Ignored);
    fs::create_directories(Folder);
    return Folder;
}

// ---- The 50 ms link: two namespaces, a TUN device in each, and the relay between them ----

class TDelayedLink {
public:
    ~TDelayedLink() { TearDown(); }

    // Empty on success, else why the link could not be made.
    std::string SetUp() {
        if (geteuid() != 0)
            return "network namespaces and TUN devices need root";
        FIp = FindProgram("ip");
        if (FIp.empty())
            return "the ip program (iproute2) is not installed";
        if (access("/dev/net/tun", R_OK | W_OK) != 0)
            return "/dev/net/tun is not there";
        const std::string Suffix = std::to_string(getpid());
        FClient = "qbench-c-" + Suffix;
        FServer = "qbench-s-" + Suffix;
        FOriginal = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        FClientMade = Run({FIp, "netns", "add", FClient}) == 0;
        FServerMade = FClientMade && Run({FIp, "netns", "add", FServer}) == 0;
        if (!FServerMade)
            return "ip netns add failed";
        FServerTun = OpenTun(FServer);
        FClientTun = OpenTun(FClient);
        if (FServerTun < 0 || FClientTun < 0)
            return "the TUN devices could not be made";
        for (const auto& [Space, Address] : {std::pair{FClient, ClientAddress}, std::pair{FServer, ServerAddress}}) {
            if (Run({FIp, "-n", Space, "link", "set", "lo", "up"}) != 0 ||
                Run({FIp, "-n", Space, "addr", "add", std::string(Address) + "/24", "dev", "qtun"}) != 0 ||
                Run({FIp, "-n", Space, "link", "set", "qtun", "mtu", std::to_string(LinkMTU), "up"}) != 0)
                return "the TUN devices could not be configured";
        }
        FStop = false;
        Forward(FClientTun, FServerTun);
        Forward(FServerTun, FClientTun);
        return {};
    }

    // This thread (and every thread and process it starts from now on) goes to the client's side.
    bool EnterClientSide() const { return Enter(FClient); }
    bool LeaveClientSide() const { return FOriginal >= 0 && setns(FOriginal, CLONE_NEWNET) == 0; }
    // Words run inside the server's namespace.
    std::vector<std::string> InServer(const std::vector<std::string>& Words) const {
        std::vector<std::string> Wrapped = {FIp, "netns", "exec", FServer};
        Wrapped.insert(Wrapped.end(), Words.begin(), Words.end());
        return Wrapped;
    }

    void TearDown() {
        FStop = true;
        for (auto& Direction : FDirections) {
            { std::lock_guard Guard(Direction->Lock); }
            Direction->Changed.notify_all();
        }
        for (std::thread& Thread : FThreads)
            if (Thread.joinable())
                Thread.join();
        FThreads.clear();
        FDirections.clear();
        for (int* Descriptor : {&FClientTun, &FServerTun})
            if (*Descriptor >= 0) {
                close(*Descriptor);
                *Descriptor = -1;
            }
        if (FClientMade)
            Run({FIp, "netns", "del", FClient});
        if (FServerMade)
            Run({FIp, "netns", "del", FServer});
        FClientMade = FServerMade = false;
        if (FOriginal >= 0) {
            setns(FOriginal, CLONE_NEWNET);
            close(FOriginal);
            FOriginal = -1;
        }
    }

private:
    struct TPacket {
        TClock::time_point Due;
        std::vector<char> Bytes;
    };
    struct TDirection {
        std::mutex Lock;
        std::condition_variable Changed;
        std::deque<TPacket> Queue;
    };

    bool Enter(const std::string& Space) const {
        const int Descriptor = open(("/var/run/netns/" + Space).c_str(), O_RDONLY | O_CLOEXEC);
        if (Descriptor < 0)
            return false;
        const bool Entered = setns(Descriptor, CLONE_NEWNET) == 0;
        close(Descriptor);
        return Entered;
    }

    // The device "qtun" inside Space; its descriptor stays usable from any namespace.
    int OpenTun(const std::string& Space) {
        if (!Enter(Space))
            return -1;
        const int Descriptor = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq Request{};
        Request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(Request.ifr_name, "qtun", IFNAMSIZ - 1);
        const bool Made = Descriptor >= 0 && ioctl(Descriptor, TUNSETIFF, &Request) == 0;
        setns(FOriginal, CLONE_NEWNET);
        if (!Made && Descriptor >= 0)
            close(Descriptor);
        return Made ? Descriptor : -1;
    }

    // Every packet read from From is written to To OneWayDelay after it was read, in order.
    void Forward(int From, int To) {
        auto Direction = std::make_shared<TDirection>();
        FDirections.push_back(Direction);
        FThreads.emplace_back([this, From, Direction] {
            std::vector<char> Buffer(65536);
            pollfd Poll{From, POLLIN, 0};
            while (!FStop) {
                if (poll(&Poll, 1, 100) <= 0)
                    continue;
                const ssize_t Size = read(From, Buffer.data(), Buffer.size());
                if (Size <= 0)
                    continue;
                TPacket Packet{TClock::now() + OneWayDelay, std::vector<char>(Buffer.begin(), Buffer.begin() + Size)};
                {
                    std::lock_guard Guard(Direction->Lock);
                    Direction->Queue.push_back(std::move(Packet));
                }
                Direction->Changed.notify_one();
            }
        });
        FThreads.emplace_back([this, To, Direction] {
            std::unique_lock Guard(Direction->Lock);
            while (!FStop) {
                if (Direction->Queue.empty()) {
                    Direction->Changed.wait_for(Guard, std::chrono::milliseconds(100));
                    continue;
                }
                const TClock::time_point Due = Direction->Queue.front().Due;
                if (TClock::now() < Due) {
                    Direction->Changed.wait_until(Guard, Due);
                    continue;
                }
                TPacket Packet = std::move(Direction->Queue.front());
                Direction->Queue.pop_front();
                Guard.unlock();
                [[maybe_unused]] const ssize_t Written = write(To, Packet.Bytes.data(), Packet.Bytes.size());
                Guard.lock();
            }
        });
    }

    std::string FIp, FClient, FServer;
    bool FClientMade = false, FServerMade = false;
    int FOriginal = -1, FClientTun = -1, FServerTun = -1;
    std::atomic<bool> FStop{false};
    std::vector<std::shared_ptr<TDirection>> FDirections;
    std::vector<std::thread> FThreads;
};

// ---- Fixture: files, certificates, back end state ----

struct TFixture {
    fs::path Root;
    fs::path State() const { return Root / "state"; }
    fs::path Www() const { return State() / "www"; }
    fs::path CAFile() const { return Root / "tls" / "ca.pem"; }
    std::vector<TDownloadFileInfo> SmallFiles; // relative to the files host's root
    std::uint64_t SmallBytes = 0;
    std::map<std::string, std::string> BackEndEnvironment() const {
        return {{"QUARNEL_SERVER_STATE", State().string()}, {"QUARNEL_SERVER_KEY", BackEndKey}, {"QUARNEL_PASSWORD", Password}};
    }
};

bool MakeCertificates(const TFixture& Fixture) {
    const fs::path Folder = Fixture.Root / "tls";
    fs::create_directories(Folder);
    const std::string OpenSSL = FindProgram("openssl");
    const std::string Log = (Folder / "openssl.log").string();
    const std::vector<std::string> Curve = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto With = [&Curve](std::vector<std::string> Words) {
        Words.insert(Words.begin() + 2, Curve.begin(), Curve.end());
        return Words;
    };
    WriteText(Folder / "server.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,IP:" +
                                         std::string(ServerAddress) + "\n");
    return Run(With({OpenSSL, "req", "-x509", "-days", "2", "-subj", "/CN=Bench authority", "-keyout",
                     (Folder / "ca.key").string(), "-out", Fixture.CAFile().string()}),
               {}, Log) == 0 &&
           Run(With({OpenSSL, "req", "-subj", "/CN=Bench server", "-keyout", (Folder / "server.key").string(), "-out",
                     (Folder / "server.csr").string()}),
               {}, Log) == 0 &&
           Run({OpenSSL, "x509", "-req", "-in", (Folder / "server.csr").string(), "-CA", Fixture.CAFile().string(), "-CAkey",
                (Folder / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile", (Folder / "server.ext").string(),
                "-out", (Folder / "server.pem").string()},
               {}, Log) == 0;
}

bool MakeBackEndState(TFixture& Fixture, const fs::path& Source) {
    const fs::path Bin = Source / "server" / "bin";
    const std::string Log = (Fixture.Root / "backend.log").string();
    if (Run({(Bin / "user").string(), "add", "bench"}, Fixture.BackEndEnvironment(), Log) != 0)
        return false;
    WriteText(Fixture.State() / "catalogue.json",
              R"({"servers":[{"name":"Bench","client_folder":"clients/bench",)"
              R"("checked_folders":[{"path":"files","mask":"*","recursive":"true"}]}],)"
              R"("java_info":{"java64_folder":"java/jre","jvm64_library_path":"lib/server/libjvm.so","java_version":17,)"
              R"("checked_folders":[{"path":"lib","mask":"*","recursive":"true"}]}})");
    std::uint32_t State = 12345;
    for (int Index = 0; Index < SmallFileCount; ++Index) {
        State = State * 1664525u + 1013904223u;
        const std::size_t Size = 4096 + (State >> 8) % (60 * 1024 + 1);
        const std::string Link =
            "data/clients/bench/files/d" + std::to_string(Index % 20) + "/f" + std::to_string(Index) + ".bin";
        WritePattern(Fixture.Www() / Link, Size, static_cast<std::uint32_t>(Index));
        Fixture.SmallFiles.push_back({static_cast<std::int32_t>(Size), Link});
        Fixture.SmallBytes += Size;
    }
    WriteText(Fixture.Www() / "data/java/jre/lib/server/libjvm.so", "runtime");
    if (Run({(Bin / "make-lists").string()}, Fixture.BackEndEnvironment(), Log) != 0)
        return false;
    // Outside the client folder, so that the lists do not carry it.
    WritePattern(Fixture.Www() / "large/large.bin", LargeFileSize, 99);
    for (auto It = fs::recursive_directory_iterator(Fixture.Root); It != fs::recursive_directory_iterator(); ++It)
        chmod(It->path().c_str(), It->is_directory() ? 0755 : 0644);
    chmod(Fixture.Root.c_str(), 0755);
    return true;
}

// ---- Servers of one network: nginx (HTTP and HTTPS/HTTP2) and the back end's scripts ----

struct TServers {
    std::string FilesHost; // where nginx listens
    int HTTPPort = 0, HTTPSPort = 0, BackEndPort = 0;
    pid_t Nginx = -1, BackEnd = -1;

    std::string HTTP() const { return "http://" + FilesHost + ":" + std::to_string(HTTPPort); }
    std::string HTTPS() const { return "https://" + FilesHost + ":" + std::to_string(HTTPSPort); }

    void Stop() {
        for (pid_t* Process : {&Nginx, &BackEnd})
            if (*Process > 0) {
                kill(*Process, SIGTERM);
                WaitExit(*Process);
                *Process = -1;
            }
    }
};

// Starts nginx (through Wrap, which may put it into another namespace) and the back end's scripts here.
bool StartServers(const TFixture& Fixture, const fs::path& Source, const std::string& Name, const std::string& FilesHost,
                  const std::function<std::vector<std::string>(std::vector<std::string>)>& Wrap, TServers& Servers) {
    Servers.FilesHost = FilesHost;
    Servers.HTTPPort = FreePort();
    Servers.HTTPSPort = FreePort();
    while (Servers.HTTPSPort == Servers.HTTPPort)
        Servers.HTTPSPort = FreePort();
    const fs::path Prefix = Fixture.Root / ("nginx-" + Name);
    fs::create_directories(Prefix / "tmp");
    std::ofstream Config(Prefix / "nginx.conf");
    if (geteuid() == 0)
        Config << "user root;\n";
    Config << "worker_processes 2;\n"
           << "daemon off;\n"
           << "pid " << (Prefix / "nginx.pid").string() << ";\n"
           << "error_log " << (Prefix / "error.log").string() << " warn;\n"
           << "events { worker_connections 1024; }\n"
           << "http {\n"
           << "  log_format requests '$connection $server_protocol $status $request_uri';\n"
           << "  access_log " << (Prefix / "access.log").string() << " requests buffer=1m;\n"
           << "  sendfile on;\n  tcp_nopush on;\n"
           << "  keepalive_requests 100000;\n"
           << "  http2_max_concurrent_streams 128;\n"
           << "  default_type application/octet-stream;\n";
    for (const char* Kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        Config << "  " << Kind << "_temp_path " << (Prefix / "tmp" / Kind).string() << ";\n";
    Config << "  server {\n"
           << "    listen " << FilesHost << ":" << Servers.HTTPPort << ";\n"
           << "    listen " << FilesHost << ":" << Servers.HTTPSPort << " ssl http2;\n"
           << "    ssl_certificate " << (Fixture.Root / "tls" / "server.pem").string() << ";\n"
           << "    ssl_certificate_key " << (Fixture.Root / "tls" / "server.key").string() << ";\n"
           << "    root " << Fixture.Www().string() << ";\n"
           << "  }\n"
           << "}\n";
    Config.close();
    Servers.Nginx = Spawn(Wrap({FindProgram("nginx"), "-e", (Prefix / "error.log").string(), "-p", Prefix.string(), "-c",
                                (Prefix / "nginx.conf").string()}),
                          {}, (Prefix / "nginx.out").string());
    Servers.BackEndPort = FreePort();
    Servers.BackEnd = Spawn({(Source / "server" / "bin" / "serve").string(), std::to_string(Servers.BackEndPort)},
                            Fixture.BackEndEnvironment(), (Fixture.Root / ("backend-" + Name + ".log")).string());
    if (Servers.Nginx < 0 || !WaitForPort(FilesHost, Servers.HTTPSPort)) {
        std::cerr << "nginx did not start; see " << (Prefix / "error.log").string() << "\n";
        return false;
    }
    if (Servers.BackEnd < 0 || !WaitForPort("127.0.0.1", Servers.BackEndPort)) {
        std::cerr << "the back end did not start\n";
        return false;
    }
    return true;
}

// ---- Contenders ----

struct TOutcome {
    double Milliseconds = 0;
    bool Complete = false;
    long PeakKiB = 0;     // the measured process's peak resident memory, where measured
    int Connections = 0;  // connections the launcher's run opened
    double ClientCPU = 0; // processor milliseconds of the fetching process (all its threads)
    double ServerCPU = 0; // processor milliseconds of nginx (all its processes) during the run
};

TOutcome RunLauncher(const std::string& Base, const fs::path& Destination, const std::vector<TDownloadFileInfo>& List,
                     std::uint64_t Bytes, bool MeasurePeak) {
    TOutcome Outcome;
    Fresh(Destination);
    THTTPMultiLoader Loader;
    TSummaryDownloadInfo Final;
    bool Finished = false;
    if (MeasurePeak)
        ResetPeakMemory();
    const auto Start = TClock::now();
    Loader.DownloadList(Destination.string(), Base, List, true,
                        [&](const TSummaryDownloadInfo& Summary, const TDownloadInfo&, const THTTPSender*) {
                            if (Summary.IsFinished) {
                                Final = Summary;
                                Finished = true;
                            }
                        });
    UIDispatcher().WaitUntil([&] { return Finished; });
    Loader.WaitForDownloadComplete();
    Outcome.Milliseconds = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
    if (MeasurePeak)
        Outcome.PeakKiB = StatusKiB("VmHWM");
    Outcome.Connections = Loader.ConnectionsOpened();
    const auto Errors = Loader.DownloadErrorsList();
    Outcome.Complete =
        Errors.empty() && Final.FilesDownloaded == static_cast<std::int32_t>(List.size()) && Final.Downloaded == Bytes;
    if (!Errors.empty())
        std::cerr << "  launcher: " << Errors.size() << " errors, first: " << Errors.front().Link << " " << Errors.front().Reason
                  << "\n";
    return Outcome;
}

TOutcome RunCurl(const std::string& Base, bool HTTP2, const fs::path& Destination, const std::vector<TDownloadFileInfo>& List,
                 const fs::path& CAFile, const fs::path& ConfigPath, int Parallel = 16, bool MeasurePeak = false) {
    TOutcome Outcome;
    Fresh(Destination);
    {
        std::ofstream Config(ConfigPath);
        for (const TDownloadFileInfo& Entry : List)
            Config << "url = \"" << Base << "/" << Entry.RelativeLink << "\"\n"
                   << "output = \"" << (Destination / Entry.RelativeLink).string() << "\"\n";
    }
    std::vector<std::string> Words = {FindProgram("curl"), "--silent",   "--no-progress-meter", "--show-error",          "--fail",
                                      "--create-dirs",     "--parallel", "--parallel-max",      std::to_string(Parallel)};
    if (HTTP2) {
        Words.insert(Words.end(), {"--http2", "--cacert", CAFile.string()});
    } else {
        Words.push_back("--http1.1");
    }
    Words.insert(Words.end(), {"--config", ConfigPath.string()});
    const auto Start = TClock::now();
    const pid_t Child = Spawn(Words);
    Outcome.Complete = Child > 0 && WaitExit(Child, MeasurePeak ? &Outcome.PeakKiB : nullptr) == 0;
    Outcome.Milliseconds = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
    return Outcome;
}

TOutcome RunUpdate(const TFixture& Fixture, const TServers& Servers, const fs::path& Cli, const fs::path& Folder) {
    TOutcome Outcome;
    Fresh(Folder);
    const fs::path Config = Folder / "launcher.conf";
    WriteText(Config, "ApiBaseAddress = http://127.0.0.1:" + std::to_string(Servers.BackEndPort) +
                          "/api/launcher/v1\nDataBaseAddress = " + Servers.HTTPS() +
                          "/data\nServerEncryptionKey = env:QUARNEL_BENCH_KEY\nCAFile = " + Fixture.CAFile().string() + "\n");
    const auto Start = TClock::now();
    const pid_t Child = Spawn({Cli.string(), "--config", Config.string(), "--working-folder", (Folder / "work").string(),
                               "update", "--login", "bench", "--server", "0"},
                              {{"QUARNEL_BENCH_KEY", BackEndKey},
                               {"QUARNEL_PASSWORD", Password},
                               {"HOME", (Folder / "home").string()},
                               {"XDG_CONFIG_HOME", (Folder / "config").string()}},
                              (Folder / "cli.log").string());
    Outcome.Complete = Child > 0 && WaitExit(Child, &Outcome.PeakKiB) == 0;
    Outcome.Milliseconds = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
    if (!Outcome.Complete)
        std::cerr << "  update failed; its output:\n" << std::ifstream(Folder / "cli.log").rdbuf() << "\n";
    return Outcome;
}

double Median(std::vector<double> Values) {
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    return Values.size() % 2 ? Values[Values.size() / 2] : (Values[Values.size() / 2 - 1] + Values[Values.size() / 2]) / 2;
}

std::string Fixed(double Value, int Decimals) {
    std::ostringstream Text;
    Text << std::fixed << std::setprecision(Decimals) << Value;
    return Text.str();
}

// One network's measurements, printed as Markdown rows.
void Measure(const std::string& Network, const TFixture& Fixture, const TServers& Servers, const fs::path& Cli, int Rounds,
             const std::vector<std::string>& Only, bool CountProcessorTime) {
    const fs::path Scratch = Fixture.Root / "scratch";
    auto Kept = [&Only](const std::string& Name) {
        return Only.empty() || std::find(Only.begin(), Only.end(), Name) != Only.end();
    };
    std::vector<std::string> Names;
    for (const char* Name : {"launcher/http", "launcher/https", "curl/h1", "curl/h2", "curl/h2x100", "update"})
        if (Kept(Name))
            Names.push_back(Name);
    std::map<std::string, std::vector<double>> Times, ClientCPU, ServerCPU;
    std::map<std::string, long> Peaks;
    std::map<std::string, std::string> Connections; // per launcher contender, the runs' counts in turn
    const THTTPSenderDefaults Plain = THTTPSender::Defaults();
    THTTPSenderDefaults Trusting = Plain;
    Trusting.CAFile = Fixture.CAFile().string();

    std::cout << "\n### " << Network << ": " << SmallFileCount << " files, " << Fixed(Fixture.SmallBytes / 1048576.0, 1)
              << " MiB; TCP connect to the files host " << Fixed(ConnectMilliseconds(Servers.FilesHost, Servers.HTTPPort), 1)
              << " ms\n\n| Round |";
    for (const std::string& Name : Names)
        std::cout << " " << Name << " |";
    std::cout << "\n|---|";
    for (std::size_t Index = 0; Index < Names.size(); ++Index)
        std::cout << "---|";
    std::cout << "\n";
    for (int Round = 1; Round <= Rounds; ++Round) {
        std::cout << "| " << Round << " |" << std::flush;
        for (const std::string& Name : Names) {
            TOutcome Outcome;
            // The launcher runs in this process; curl and quarnel-cli are children, counted once waited for.
            const bool InProcess = Name.rfind("launcher/", 0) == 0;
            const double ClientBefore = CPUMilliseconds(InProcess ? RUSAGE_SELF : RUSAGE_CHILDREN);
            const double ServerBefore = TreeCPUMilliseconds(Servers.Nginx);
            if (Name == "launcher/http" || Name == "launcher/https") {
                THTTPSender::SetDefaults(Name == "launcher/https" ? Trusting : Plain);
                Outcome = RunLauncher(Name == "launcher/https" ? Servers.HTTPS() : Servers.HTTP(), Scratch / "launcher",
                                      Fixture.SmallFiles, Fixture.SmallBytes, true);
                THTTPSender::SetDefaults(Plain);
                Peaks[Name] = std::max(Peaks[Name], Outcome.PeakKiB);
                Connections[Name] += (Connections[Name].empty() ? "" : ", ") + std::to_string(Outcome.Connections);
            } else if (Name.rfind("curl/", 0) == 0) {
                const bool HTTP2 = Name != "curl/h1";
                Outcome = RunCurl(HTTP2 ? Servers.HTTPS() : Servers.HTTP(), HTTP2, Scratch / "curl", Fixture.SmallFiles,
                                  Fixture.CAFile(), Fixture.Root / "curl.conf", Name == "curl/h2x100" ? 100 : 16);
            } else {
                Outcome = RunUpdate(Fixture, Servers, Cli, Scratch / "update");
                Peaks[Name] = std::max(Peaks[Name], Outcome.PeakKiB);
            }
            Outcome.ClientCPU = CPUMilliseconds(InProcess ? RUSAGE_SELF : RUSAGE_CHILDREN) - ClientBefore;
            Outcome.ServerCPU = TreeCPUMilliseconds(Servers.Nginx) - ServerBefore;
            if (Outcome.Complete) {
                Times[Name].push_back(Outcome.Milliseconds);
                ClientCPU[Name].push_back(Outcome.ClientCPU);
                ServerCPU[Name].push_back(Outcome.ServerCPU);
            }
            std::cout << " " << (Outcome.Complete ? Fixed(Outcome.Milliseconds, 0) + " ms" : "failed") << " |" << std::flush;
        }
        std::cout << "\n";
    }
    std::cout << "| median |";
    for (const std::string& Name : Names)
        std::cout << " " << Fixed(Median(Times[Name]), 0) << " ms |";
    std::cout << "\n\n";
    auto Ratio = [&](const std::string& Top, const std::string& Bottom) {
        const double Down = Median(Times[Bottom]);
        return Down > 0 ? Fixed(Median(Times[Top]) / Down, 2) : std::string("-");
    };
    // Processor time shows how much of the machine each contender took, which the wall time alone hides on
    // a machine whose processors other work shares. Over the delayed link this process also runs the relay,
    // so its own figure would not be the launcher's alone.
    if (CountProcessorTime) {
        std::cout << "| Processor time, median | fetching process | nginx |\n|---|---|---|\n";
        for (const std::string& Name : Names)
            std::cout << "| " << Name << " | " << Fixed(Median(ClientCPU[Name]), 0) << " ms | "
                      << Fixed(Median(ServerCPU[Name]), 0) << " ms |\n";
        std::cout << "\n";
    }
    // curl's figures include its own start and exit, which the launcher, already running, does not pay:
    // measured alone here, so that a reading can take it out.
    {
        std::vector<double> Starts;
        for (int Run = 0; Run < 5; ++Run) {
            const auto Start = TClock::now();
            const pid_t Child = Spawn({FindProgram("curl"), "--version"}, {}, "/dev/null");
            if (Child > 0 && WaitExit(Child) == 0)
                Starts.push_back(std::chrono::duration<double, std::milli>(TClock::now() - Start).count());
        }
        std::cout << "curl's start and exit alone (curl --version, median of 5): " << Fixed(Median(Starts), 1) << " ms\n";
    }
    std::cout << "Ratios of the medians: launcher/http : curl/h1 = " << Ratio("launcher/http", "curl/h1")
              << "; launcher/https : curl/h1 = " << Ratio("launcher/https", "curl/h1")
              << "; launcher/https : curl/h2 = " << Ratio("launcher/https", "curl/h2") << "\n";
    std::cout << "Connections opened per run: launcher/http " << Connections["launcher/http"] << "; launcher/https "
              << Connections["launcher/https"] << "\nPeak resident memory of this process during the launcher's runs: "
              << Fixed(Peaks["launcher/http"] / 1024.0, 1) << " MiB (http), " << Fixed(Peaks["launcher/https"] / 1024.0, 1)
              << " MiB (https), " << Fixed(StatusKiB("VmRSS") / 1024.0, 1) << " MiB now\n";
    std::cout << "Update (quarnel-cli, files over HTTPS): median " << Fixed(Median(Times["update"]) / 1000.0, 2)
              << " s, peak resident memory of quarnel-cli " << Fixed(Peaks["update"] / 1024.0, 1) << " MiB\n";

    // The large file, each contender once, in turn.
    const std::vector<TDownloadFileInfo> Large = {{static_cast<std::int32_t>(LargeFileSize), "large/large.bin"}};
    std::cout << "\n| 256 MiB file | Time | Rate | Peak resident memory |\n|---|---|---|---|\n";
    for (const std::string& Name :
         {std::string("launcher/http"), std::string("launcher/https"), std::string("curl/h1"), std::string("curl/h2")}) {
        if (!Kept(Name))
            continue;
        TOutcome Outcome;
        const long Before = StatusKiB("VmRSS");
        if (Name.rfind("launcher", 0) == 0) {
            THTTPSender::SetDefaults(Name == "launcher/https" ? Trusting : Plain);
            Outcome = RunLauncher(Name == "launcher/https" ? Servers.HTTPS() : Servers.HTTP(), Scratch / "launcher", Large,
                                  LargeFileSize, true);
            THTTPSender::SetDefaults(Plain);
        } else {
            const bool HTTP2 = Name == "curl/h2";
            Outcome = RunCurl(HTTP2 ? Servers.HTTPS() : Servers.HTTP(), HTTP2, Scratch / "curl", Large, Fixture.CAFile(),
                              Fixture.Root / "curl.conf", 16, true);
        }
        std::cout << "| " << Name << " | " << (Outcome.Complete ? Fixed(Outcome.Milliseconds, 0) + " ms" : std::string("failed"))
                  << " | " << (Outcome.Complete ? Fixed(256.0 / (Outcome.Milliseconds / 1000.0), 0) + " MiB/s" : std::string("-"))
                  << " | " << Fixed(Outcome.PeakKiB / 1024.0, 1) << " MiB"
                  << (Name.rfind("launcher", 0) == 0 ? " (process; " + Fixed(Before / 1024.0, 1) + " MiB before)" : "") << " |\n"
                  << std::flush;
    }
    std::error_code Ignored;
    fs::remove_all(Scratch, Ignored);
}

} // namespace

int main(int argc, char** argv) {
    int Rounds = 3;
    bool LoopbackOnly = false;
    std::vector<std::string> Only;
    for (int Index = 1; Index < argc; ++Index) {
        const std::string Argument = argv[Index];
        if (Argument == "--rounds" && Index + 1 < argc)
            Rounds = std::max(1, std::atoi(argv[++Index]));
        else if (Argument == "--loopback-only")
            LoopbackOnly = true;
        else if (Argument == "--only" && Index + 1 < argc) {
            std::stringstream Names(argv[++Index]);
            for (std::string Name; std::getline(Names, Name, ',');)
                Only.push_back(Name);
        } else {
            std::cerr << "usage: " << argv[0] << " [--rounds N] [--loopback-only] [--only NAME,...]\n";
            return 2;
        }
    }
    for (const char* Program : {"nginx", "curl", "openssl", "php"})
        if (FindProgram(Program).empty()) {
            std::cerr << Program << " is needed (scripts/install-deps.sh installs it)\n";
            return 1;
        }
    const fs::path Source = QUARNEL_BENCH_SOURCE_DIR;
    const fs::path Cli = QUARNEL_BENCH_CLI_PATH;

    TFixture Fixture;
    std::string Template = (fs::temp_directory_path() / "quarnel-bench-net-XXXXXX").string();
    if (!mkdtemp(Template.data()))
        return 1;
    Fixture.Root = Template;
    struct TCleanUp {
        fs::path Root;
        ~TCleanUp() {
            std::error_code Ignored;
            fs::remove_all(Root, Ignored);
        }
    } CleanUp{Fixture.Root};

    std::cout << "Preparing files, certificates and the back end's state...\n" << std::flush;
    if (!MakeCertificates(Fixture) || !MakeBackEndState(Fixture, Source)) {
        std::cerr << "the fixture could not be made; see the logs under " << Fixture.Root << "\n";
        return 1;
    }
    TMainLoopScope Loop;    // this thread plays the interface thread
    ReadTimestampSeconds(); // the clock's one-time calibration stays out of the figures

    {
        TServers Servers;
        if (!StartServers(
                Fixture, Source, "loopback", "127.0.0.1", [](auto Words) { return Words; }, Servers)) {
            Servers.Stop();
            return 1;
        }
        Measure("Loopback", Fixture, Servers, Cli, Rounds, Only, true);
        Servers.Stop();
    }

    if (LoopbackOnly)
        return 0;
    TDelayedLink Link;
    if (const std::string Reason = Link.SetUp(); !Reason.empty()) {
        std::cout << "\nThe 50 ms round trip is skipped: " << Reason << "\n";
        return 0;
    }
    if (!Link.EnterClientSide()) {
        std::cout << "\nThe 50 ms round trip is skipped: the client's namespace cannot be entered\n";
        return 0;
    }
    TServers Servers;
    if (StartServers(
            Fixture, Source, "delayed", ServerAddress, [&Link](auto Words) { return Link.InServer(Words); }, Servers))
        Measure("50 ms round trip (25 ms each way, MTU " + std::to_string(LinkMTU) + ")", Fixture, Servers, Cli, Rounds, Only,
                false);
    Servers.Stop();
    Link.LeaveClientSide();
    Link.TearDown();
    return 0;
}
