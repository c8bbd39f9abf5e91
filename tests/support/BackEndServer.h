// The reference PHP back end (server/bin/serve) on a free loopback port, with a fresh state folder and its
// own envelope key, for end-to-end tests: accounts through server/bin/user, the state's catalogue.json and
// config.json to edit, and its requests.log to read.
//
//     TBackEndServer Server;
//     ASSERT_TRUE(Server.Running()) << Server.StartupLog();
//     Server.AddUser("Steve", "secret-password");
//     TLauncherAPI API(Dir.Str(), Server.ApiBase(), Server.DataBase());
#pragma once
#include "core/LauncherSettings.h"
#include "support/TestPaths.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

class TBackEndServer {
public:
    // Starts the server and waits until it accepts connections. Logins are made cheap (bcrypt cost 4).
    explicit TBackEndServer(const std::string& Key = "BackEndTestKey123456");
    ~TBackEndServer(); // Stop
    TBackEndServer(const TBackEndServer&) = delete;
    TBackEndServer& operator=(const TBackEndServer&) = delete;

    bool Running() const { return FProcess > 0; }
    void Stop();
    // What the server printed so far (start-up warnings, PHP errors).
    std::string StartupLog() const;

    int Port() const { return FPort; }
    const std::string& Key() const { return FKey; }
    std::string Address(const std::string& Path = {}) const; // "http://127.0.0.1:PORT" + Path
    std::string ApiBase() const;                             // ... + "/api/launcher/v1"
    std::string DataBase() const;                            // ... + "/api/launcher/v1/data"
    // The build settings of a launcher that talks to this server (addresses and envelope key).
    TLauncherSettings Settings() const;

    std::filesystem::path StateDir() const { return FState; }
    std::filesystem::path WwwDir() const { return FState / "www"; }

    // server/bin/user add; true on success, with the account's UUID.
    bool AddUser(const std::string& Login, const std::string& Password, std::string* UUID = nullptr) const;

    nlohmann::json ReadCatalogue() const;
    void WriteCatalogue(const nlohmann::json& Catalogue) const;
    nlohmann::json ReadConfig() const;
    void WriteConfig(const nlohmann::json& Config) const;
    // Merges Patch into config.json (objects member by member).
    void PatchConfig(const nlohmann::json& Patch) const;
    // One object per request so far: time, address, script, action, login, outcome.
    std::vector<nlohmann::json> RequestLog() const;
    // Log entries of one script ("auth.php", "reg.php", "skinsUtils.php").
    std::vector<nlohmann::json> RequestLog(const std::string& Script) const;

    // Runs a program of server/bin (user, make-lists) against this state; returns its exit status and
    // fills Output with what it printed on standard output.
    int RunTool(const std::vector<std::string>& Arguments, const std::map<std::string, std::string>& Environment,
                std::string& Output) const;

private:
    TTempDir FDir;
    std::filesystem::path FState;
    std::string FKey;
    int FPort = 0;
    int FProcess = 0;
};
