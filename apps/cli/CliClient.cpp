// validate and update: a server's client and the Java runtime brought in line with the back end's lists,
// the way the window's play flow does it (lists, validation, downloads, lists and validation again).
#include "CliCommon.h"

#include "core/LauncherAPI.h"
#include "util/MainLoopDispatcher.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>

// What the last round of CliSyncClient found.
struct TCliSyncOutcome {
    VALIDATION_STATUS ClientStatus = VALIDATION_STATUS_SUCCESS;
    VALIDATION_STATUS JavaStatus = VALIDATION_STATUS_SUCCESS;
    std::vector<std::string> ErrorFiles;      // the client's, then Java's
    std::vector<TAbsentFileInfo> AbsentFiles; // the client's, then Java's
};

namespace {

// Rounds in a row that may end with the very same files absent before the update gives up: a back end
// that keeps sending files that do not match its own list must not keep the launcher busy for ever.
constexpr int MaxRoundsWithSameAbsentFiles = 3;
// And a limit on rounds altogether, for a list that changes under the download every time.
constexpr int MaxRounds = 10;

const char* ValidationStatusName(VALIDATION_STATUS Status) {
    switch (Status) {
    case VALIDATION_STATUS_SUCCESS:
        return "VALIDATION_STATUS_SUCCESS";
    case VALIDATION_STATUS_DELETION_ERROR:
        return "VALIDATION_STATUS_DELETION_ERROR";
    case VALIDATION_STATUS_NEED_UPDATE:
        return "VALIDATION_STATUS_NEED_UPDATE";
    case VALIDATION_STATUS_LIST_ERROR:
        return "VALIDATION_STATUS_LIST_ERROR";
    }
    return "VALIDATION_STATUS_UNKNOWN";
}

const char* ValidationStatusText(VALIDATION_STATUS Status) {
    switch (Status) {
    case VALIDATION_STATUS_SUCCESS:
        return "файлы в порядке";
    case VALIDATION_STATUS_DELETION_ERROR:
        return "не все лишние файлы удалось удалить";
    case VALIDATION_STATUS_NEED_UPDATE:
        return "требуется загрузка файлов";
    case VALIDATION_STATUS_LIST_ERROR:
        return "ошибка в списках файлов";
    }
    return "";
}

std::string JoinLines(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines)
        Text += Line + "\r\n";
    return Text;
}

std::string SizeText(double Bytes) {
    char Text[32];
    if (Bytes >= 1024.0 * 1024.0)
        std::snprintf(Text, sizeof(Text), "%.1f МБ", Bytes / (1024.0 * 1024.0));
    else if (Bytes >= 1024.0)
        std::snprintf(Text, sizeof(Text), "%.1f КБ", Bytes / 1024.0);
    else
        std::snprintf(Text, sizeof(Text), "%.0f Б", Bytes);
    return Text;
}

std::string TimeText(float Seconds) {
    const long Whole = static_cast<long>(Seconds + 0.5f);
    std::ostringstream Text;
    if (Whole >= 3600)
        Text << Whole / 3600 << " ч " << (Whole % 3600) / 60 << " мин";
    else if (Whole >= 60)
        Text << Whole / 60 << " мин " << Whole % 60 << " с";
    else
        Text << Whole << " с";
    return Text.str();
}

// The download progress on standard error: redrawn in place on a terminal, else one line a second.
class TProgressLine {
public:
    TProgressLine() : FTerminal(isatty(STDERR_FILENO) == 1) {}

    void Show(const TSummaryDownloadInfo& Summary) {
        if (Summary.IsFinished) {
            Finish(Summary);
            return;
        }
        const auto Now = std::chrono::steady_clock::now();
        if (!FTerminal && FShown && Now - FLastShown < std::chrono::seconds(1))
            return;
        FLastShown = Now;
        FShown = true;
        Print(Line(Summary));
    }

private:
    static std::string Line(const TSummaryDownloadInfo& Summary) {
        std::ostringstream Text;
        Text << "Загрузка: файлы " << Summary.FilesDownloaded << "/" << Summary.FilesCount << ", "
             << SizeText(static_cast<double>(Summary.Downloaded)) << " из " << SizeText(static_cast<double>(Summary.FullSize))
             << ", " << SizeText(Summary.Speed) << "/с";
        if (Summary.RemainingTime > 0)
            Text << ", осталось " << TimeText(Summary.RemainingTime);
        return Text.str();
    }

    void Print(const std::string& Text) {
        if (FTerminal) {
            // Blanks over the rest of a longer earlier line.
            std::string Padded = Text;
            if (Padded.size() < FWidth)
                Padded.append(FWidth - Padded.size(), ' ');
            FWidth = Text.size();
            std::cerr << "\r" << Padded << std::flush;
        } else {
            std::cerr << Text << "\n";
        }
    }

    void Finish(const TSummaryDownloadInfo& Summary) {
        std::ostringstream Text;
        Text << (Summary.IsCancelled ? "Загрузка остановлена: файлы " : "Загрузка завершена: файлы ") << Summary.FilesDownloaded
             << "/" << Summary.FilesCount << ", " << SizeText(static_cast<double>(Summary.Downloaded));
        Print(Text.str());
        if (FTerminal)
            std::cerr << "\n";
    }

    bool FTerminal;
    bool FShown = false;
    std::size_t FWidth = 0;
    std::chrono::steady_clock::time_point FLastShown;
};

// A failure of a file list, as the window shows it.
int ReportListFailure(const TCliOptions& Options, const QUERY_STATUS& Status) {
    if (Options.Json)
        PrintJson({{"status", static_cast<int>(Status.StatusCode)}, {"message", Status.StatusString}});
    std::cerr << "[Код ошибки " << static_cast<int>(Status.StatusCode) << "] " << Status.StatusString << "\n";
    return CLI_EXIT_FAILURE;
}

QUERY_STATUS FetchLists(TLauncherAPI& API, int ClientNumber) {
    std::atomic<bool> Done{false};
    QUERY_STATUS Result;
    API.GetValidFilesList(ClientNumber, [&](std::int32_t, const QUERY_STATUS& Status) {
        Result = Status;
        Done = true;
    });
    UIDispatcher().WaitUntil([&] { return Done.load(); });
    return Result;
}

bool Validate(TLauncherAPI& API, int ClientNumber, TCliSyncOutcome& Outcome) {
    std::atomic<bool> Done{false};
    const bool Started =
        API.ValidateClient(ClientNumber, true, [&](std::int32_t, VALIDATION_STATUS Client, VALIDATION_STATUS Java) {
            Outcome.ClientStatus = Client;
            Outcome.JavaStatus = Java;
            Done = true;
        });
    if (!Started)
        return false;
    UIDispatcher().WaitUntil([&] { return Done.load(); });
    TMinecraftLauncher& Client = *API.Clients().Client(ClientNumber);
    TFilesValidator& Java = API.JavaInfo().FilesValidator();
    const bool WithJava = !API.JavaInfo().ExternalJava();
    Outcome.ErrorFiles = Client.FilesValidator().ErrorFiles();
    Outcome.AbsentFiles = Client.FilesValidator().AbsentFiles();
    if (WithJava) {
        Outcome.ErrorFiles.insert(Outcome.ErrorFiles.end(), Java.ErrorFiles().begin(), Java.ErrorFiles().end());
        Outcome.AbsentFiles.insert(Outcome.AbsentFiles.end(), Java.AbsentFiles().begin(), Java.AbsentFiles().end());
    }
    return true;
}

std::set<std::string> AbsentLinks(const TCliSyncOutcome& Outcome) {
    std::set<std::string> Links;
    for (const TAbsentFileInfo& File : Outcome.AbsentFiles)
        Links.insert(File.Link);
    return Links;
}

// Downloads what the last validation found absent; false when the run could not start.
bool DownloadAbsent(TLauncherAPI& API, int ClientNumber, TSummaryDownloadInfo& Final) {
    std::atomic<bool> Done{false};
    TProgressLine Progress;
    const bool Started = API.UpdateClient(ClientNumber, true, [&](std::int32_t, const TMultiLoaderDownloadInfo& Info) {
        Progress.Show(Info.SummaryDownloadInfo);
        if (Info.SummaryDownloadInfo.IsFinished) {
            Final = Info.SummaryDownloadInfo;
            Done = true;
        }
    });
    if (!Started)
        return false;
    UIDispatcher().WaitUntil([&] { return Done.load(); });
    return true;
}

nlohmann::ordered_json OutcomeDocument(const TCliSyncOutcome& Outcome) {
    nlohmann::ordered_json Absent = nlohmann::ordered_json::array();
    for (const TAbsentFileInfo& File : Outcome.AbsentFiles)
        Absent.push_back({{"link", File.Link}, {"size", File.Size}});
    return {{"status", 0},
            {"client", ValidationStatusName(Outcome.ClientStatus)},
            {"java", ValidationStatusName(Outcome.JavaStatus)},
            {"error_files", Outcome.ErrorFiles},
            {"absent_files", Absent}};
}

void PrintOutcomeText(TLauncherAPI& API, int ClientNumber, const TCliSyncOutcome& Outcome) {
    std::cout << "Сервер: " << API.Clients().Client(ClientNumber)->ServerInfo().Name << "\n";
    std::cout << "Клиент: " << ValidationStatusText(Outcome.ClientStatus) << "\n";
    if (API.JavaInfo().ExternalJava())
        std::cout << "Java: своя Java игрока, не проверяется\n";
    else
        std::cout << "Java: " << ValidationStatusText(Outcome.JavaStatus) << "\n";
    if (!Outcome.ErrorFiles.empty()) {
        std::cout << "Не получилось удалить следующие файлы:\n";
        for (const std::string& File : Outcome.ErrorFiles)
            std::cout << "  " << File << "\n";
    }
    if (!Outcome.AbsentFiles.empty()) {
        std::uint64_t Total = 0;
        for (const TAbsentFileInfo& File : Outcome.AbsentFiles)
            Total += static_cast<std::uint64_t>(File.Size > 0 ? File.Size : 0);
        std::cout << "Нужно загрузить файлов: " << Outcome.AbsentFiles.size() << " (" << Total << " байт):\n";
        for (const TAbsentFileInfo& File : Outcome.AbsentFiles)
            std::cout << "  " << File.Link << " (" << File.Size << " байт)\n";
    }
}

int RunClientCommand(const TCliOptions& Options, bool Download) {
    if (!Options.Positional.empty())
        return UsageError(Options.Command + ": unexpected argument \"" + Options.Positional[0] + "\"");
    if (!Options.Has("server"))
        return UsageError(Options.Command + ": --server is required");
    TMainLoopScope Loop;
    auto API = CreateCliLauncherAPI(Options);
    std::string Login, Password;
    AUTH_STATUS Status;
    int Exit = CliAuthorize(Options, *API, Login, Password, Status);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;
    int ClientNumber = -1;
    Exit = CliFindServer(Options, *API, ClientNumber);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;
    TCliSyncOutcome Outcome;
    Exit = CliSyncClient(Options, *API, ClientNumber, Download, &Outcome);
    if (Exit != CLI_EXIT_SUCCESS)
        return Exit;
    if (Options.Json)
        std::cout << OutcomeDocument(Outcome).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    else
        PrintOutcomeText(*API, ClientNumber, Outcome);
    return CLI_EXIT_SUCCESS;
}

} // namespace

int CliFindServer(const TCliOptions& Options, TLauncherAPI& API, int& ClientNumber) {
    const std::string Server = Options.Value("server");
    ClientNumber = -1;
    for (std::int32_t Index = 0; Index < API.Clients().Count(); ++Index)
        if (API.Clients().Client(Index)->ServerInfo().Name == Server) {
            ClientNumber = Index;
            return CLI_EXIT_SUCCESS;
        }
    const bool Digits = !Server.empty() && Server.size() < 10 && Server.find_first_not_of("0123456789") == std::string::npos;
    if (Digits && std::stoi(Server) < API.Clients().Count()) {
        ClientNumber = std::stoi(Server);
        return CLI_EXIT_SUCCESS;
    }
    return UsageError(Options.Command + ": no server \"" + Server + "\" in the catalogue");
}

int CliSyncClient(const TCliOptions& Options, TLauncherAPI& API, int ClientNumber, bool Download, TCliSyncOutcome* Result) {
    TCliSyncOutcome Outcome;
    std::set<std::string> PreviousAbsent;
    int SameAbsentRounds = 0;
    for (int Round = 1;; ++Round) {
        const QUERY_STATUS Lists = FetchLists(API, ClientNumber);
        if (Lists.StatusCode != QUERY_STATUS_SUCCESS)
            return ReportListFailure(Options, Lists);
        if (!Validate(API, ClientNumber, Outcome))
            return ReportFailure(Options, VALIDATION_STATUS_LIST_ERROR,
                                 "Не удалось начать проверку файлов клиента! Клиент уже обновляется или его пути "
                                 "в списке серверов недопустимы.");
        TMinecraftLauncher& Client = *API.Clients().Client(ClientNumber);
        if (Outcome.ClientStatus == VALIDATION_STATUS_LIST_ERROR)
            return ReportFailure(Options, VALIDATION_STATUS_LIST_ERROR, Client.FilesValidator().FailureText());
        if (Outcome.JavaStatus == VALIDATION_STATUS_LIST_ERROR)
            return ReportFailure(Options, VALIDATION_STATUS_LIST_ERROR, API.JavaInfo().FilesValidator().FailureText());
        if (Result != nullptr)
            *Result = Outcome;
        const bool DeletionError =
            Outcome.ClientStatus == VALIDATION_STATUS_DELETION_ERROR || Outcome.JavaStatus == VALIDATION_STATUS_DELETION_ERROR;
        if (!Download)
            return CLI_EXIT_SUCCESS;
        if (DeletionError)
            return ReportFailure(Options, VALIDATION_STATUS_DELETION_ERROR,
                                 "Не получилось удалить следующие файлы:\r\n" + Client.FilesValidator().ErrorFilesText() +
                                     "\r\n" + API.JavaInfo().FilesValidator().ErrorFilesText() + "\r\n" +
                                     "Возможно лаунчер уже был запущен, попробуйте завершить его через Диспетчер Задач.");
        if (Outcome.AbsentFiles.empty())
            return CLI_EXIT_SUCCESS;

        std::set<std::string> Absent = AbsentLinks(Outcome);
        SameAbsentRounds = Absent == PreviousAbsent ? SameAbsentRounds + 1 : 1;
        if (SameAbsentRounds > MaxRoundsWithSameAbsentFiles || Round > MaxRounds) {
            std::vector<std::string> Links(Absent.begin(), Absent.end());
            return ReportFailure(Options, VALIDATION_STATUS_NEED_UPDATE,
                                 "Не удалось загрузить файлы клиента: после нескольких попыток они всё ещё отсутствуют "
                                 "или не совпадают со списком файлов сервера:\r\n" +
                                     JoinLines(Links) + "Сообщите администратору сервера.");
        }
        PreviousAbsent = std::move(Absent);

        TSummaryDownloadInfo Final;
        if (!DownloadAbsent(API, ClientNumber, Final))
            return ReportFailure(Options, VALIDATION_STATUS_NEED_UPDATE, "Не удалось начать загрузку файлов клиента!");
        if (Final.IsCancelled)
            return ReportFailure(Options, VALIDATION_STATUS_NEED_UPDATE, "Загрузка файлов клиента остановлена!");
    }
}

int RunValidateCommand(const TCliOptions& Options) {
    return RunClientCommand(Options, false);
}

int RunUpdateCommand(const TCliOptions& Options) {
    return RunClientCommand(Options, true);
}
