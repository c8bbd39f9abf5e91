/*
 * Runs the back end as a child process for a test and opens its state folder to that test. The
 * constructor lets a tool create the state, edits config.json, then starts the server on a free
 * port and polls until it accepts connections. Server and tools get the same state folder and key
 * through two environment variables, so they work on the same data. The catalogue, configuration
 * and request log are read as files in that folder, without a request to the server.
 */
#include "support/BackEndServer.h"

#include "support/LoopbackHTTPServer.h"

#include "support/ChildProcess.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Starts Arguments[0] with this process's environment plus Overrides, its output appended to the two files.
int Spawn(const std::vector<std::string>& Arguments, const std::map<std::string, std::string>& Overrides,
          const std::string& OutputFile, const std::string& ErrorFile) {
    return SpawnChild(Arguments, Overrides, OutputFile, ErrorFile, true);
}

// Parses without exceptions: text that is not JSON gives a discarded value, for which is_object()
// is false.
nlohmann::json ReadJSONFile(const std::filesystem::path& Path) {
    const std::string Text = ReadFileText(Path);
    return nlohmann::json::parse(Text, nullptr, false);
}

void WriteJSONFile(const std::filesystem::path& Path, const nlohmann::json& Document) {
    const auto Temporary = Path.string() + ".tmp";
    // The unnamed stream is closed at the end of this statement, so the whole text is written
    // before the rename.
    std::ofstream(Temporary, std::ios::binary | std::ios::trunc) << Document.dump(2);
    std::filesystem::rename(Temporary, Path);
}

} // namespace

// FState is built from FDir, which works because the class declares FDir first. Every early return
// leaves FProcess at 0, so Running() is false.
TBackEndServer::TBackEndServer(const std::string& Key) : FState(FDir.Path() / "state"), FKey(Key) {
    const auto Serve = (TestPaths::SourceDir() / "server" / "bin" / "serve").string();
    // Creates the state with its defaults, then makes logins cheap before the server runs.
    std::string Ignored;
    if (RunTool({"user", "list"}, {}, Ignored) != 0)
        return;
    PatchConfig({{"password_cost", 4}});
    // The port is found free but not reserved, so another process can take it before the server
    // does. Each attempt therefore asks for a new port.
    for (int Attempt = 0; Attempt < 5 && FProcess == 0; ++Attempt) {
        FPort = FreeLoopbackPort();
        const int Process =
            Spawn({Serve, std::to_string(FPort)}, {{"QUARNEL_SERVER_STATE", FState.string()}, {"QUARNEL_SERVER_KEY", FKey}},
                  (FDir.Path() / "serve.log").string(), (FDir.Path() / "serve.log").string());
        if (Process == 0)
            return;
        // 200 waits of 50 ms give the server about 10 seconds.
        for (int Wait = 0; Wait < 200; ++Wait) {
            if (LoopbackPortAccepts(FPort)) {
                // Set only once the port accepts; a nonzero value also ends the outer loop.
                FProcess = Process;
                break;
            }
            if (!ChildRunning(Process))
                break; // it ended: the port was taken after all, or the state is wrong
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (FProcess == 0)
            StopChild(Process);
    }
}

TBackEndServer::~TBackEndServer() {
    Stop();
}

void TBackEndServer::Stop() {
    if (FProcess <= 0)
        return;
    StopChild(FProcess);
    // Makes a second Stop do nothing, as when the destructor follows an explicit call.
    FProcess = 0;
}

std::string TBackEndServer::StartupLog() const {
    return ReadFileText(FDir.Path() / "serve.log");
}

std::string TBackEndServer::Address(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::string TBackEndServer::ApiBase() const {
    return Address("/api/launcher/v1");
}

std::string TBackEndServer::DataBase() const {
    return Address("/api/launcher/v1/data");
}

TLauncherSettings TBackEndServer::Settings() const {
    TLauncherSettings Settings = BuiltInLauncherSettings();
    Settings.ApiBaseAddress = ApiBase();
    Settings.DataBaseAddress = DataBase();
    Settings.ServerEncryptionKey = FKey;
    return Settings;
}

// Arguments must not be empty: its first element names the program in server/bin. The result is -1
// when the program did not start.
int TBackEndServer::RunTool(const std::vector<std::string>& Arguments, const std::map<std::string, std::string>& Environment,
                            std::string& Output) const {
    std::vector<std::string> Command = Arguments;
    Command[0] = (TestPaths::SourceDir() / "server" / "bin" / Arguments[0]).string();
    std::map<std::string, std::string> Variables = Environment;
    // Set after the copy, so the caller's Environment cannot point the tool at another state or
    // key.
    Variables["QUARNEL_SERVER_STATE"] = FState.string();
    Variables["QUARNEL_SERVER_KEY"] = FKey;
    // Shared by all servers of this process. Spawn appends, so each call needs its own file to get
    // only its own output.
    static std::atomic<int> Counter{0};
    const auto OutputFile = FDir.Path() / ("tool-" + std::to_string(++Counter) + ".out");
    const int Process = Spawn(Command, Variables, OutputFile.string(), (FDir.Path() / "tools.log").string());
    Output.clear();
    if (Process == 0)
        return -1;
    const TSpawnedOutcome Outcome = WaitChild(Process, OutputFile.string(), {});
    Output = Outcome.Out;
    std::filesystem::remove(OutputFile);
    return Outcome.Exit;
}

bool TBackEndServer::AddUser(const std::string& Login, const std::string& Password, std::string* UUID) const {
    std::string Output;
    if (RunTool({"user", "add", Login}, {{"QUARNEL_PASSWORD", Password}}, Output) != 0)
        return false;
    if (UUID) {
        // With "Steve\tabc\n" the tab is at 5 and the line end at 9, so 9 - 5 - 1 = 3 characters
        // from 6 give "abc". Without a line end the count is huge and substr stops at the end of
        // the text.
        const auto Tab = Output.find('\t');
        *UUID = Tab == std::string::npos ? "" : Output.substr(Tab + 1, Output.find_first_of("\r\n", Tab) - Tab - 1);
    }
    return true;
}

nlohmann::json TBackEndServer::ReadCatalogue() const {
    return ReadJSONFile(FState / "catalogue.json");
}

void TBackEndServer::WriteCatalogue(const nlohmann::json& Catalogue) const {
    WriteJSONFile(FState / "catalogue.json", Catalogue);
}

nlohmann::json TBackEndServer::ReadConfig() const {
    return ReadJSONFile(FState / "config.json");
}

void TBackEndServer::WriteConfig(const nlohmann::json& Config) const {
    WriteJSONFile(FState / "config.json", Config);
}

void TBackEndServer::PatchConfig(const nlohmann::json& Patch) const {
    nlohmann::json Config = ReadConfig();
    if (!Config.is_object())
        Config = nlohmann::json::object();
    // A null in Patch removes that member, and an array replaces the old one whole.
    Config.merge_patch(Patch);
    WriteConfig(Config);
}

std::vector<nlohmann::json> TBackEndServer::RequestLog() const {
    std::vector<nlohmann::json> Lines;
    std::istringstream Text(ReadFileText(FState / "requests.log"));
    std::string Line;
    // A line that is not JSON stays in the list as a discarded value; the overload below drops it
    // through is_object().
    while (std::getline(Text, Line))
        if (!Line.empty())
            Lines.push_back(nlohmann::json::parse(Line, nullptr, false));
    return Lines;
}

std::vector<nlohmann::json> TBackEndServer::RequestLog(const std::string& Script) const {
    std::vector<nlohmann::json> Lines;
    for (auto& Line : RequestLog())
        if (Line.is_object() && Line.value("script", "") == Script)
            Lines.push_back(Line);
    return Lines;
}
