// validate and update: a server's client and the Java runtime brought in line with the back end's lists,
// the way the window's play flow does it (lists, validation, downloads, lists and validation again).
#include "CliCommon.h"

#include "core/LauncherAPI.h"
#include "core/PlayFlow.h"
#include "util/MainLoopDispatcher.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

namespace {

// These names are the "client" and "java" values of the JSON output, so scripts may depend on the
// exact spelling. The switch has no default, which lets a compiler warn when an enumerator is
// added; a value outside the list reaches the last return.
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

// The wording for people of the same statuses; a new status needs a case here and in
// ValidationStatusName. A value outside the list gives empty text.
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

// Picks the largest unit that the size reaches, in steps of 1024: 1023 gives "1023 Б", 1536 gives
// "1.5 КБ" and 1048576 gives "1.0 МБ". The unit is chosen before rounding, so 1048575 shows as
// "1024.0 КБ".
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

// Rounds to whole seconds first and then picks the units, so 59.6 becomes 60 and reads "1 мин 0
// с". From an hour on the seconds are dropped: 3725 gives "1 ч 2 мин". Adding a half rounds
// correctly for values from zero up, and Line passes positive ones.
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
    // Standard error is tested, not standard output, because the progress goes there; redirecting
    // the result to a file leaves the redrawn line working.
    TProgressLine() : FTerminal(isatty(STDERR_FILENO) == 1) {}

    // A finished summary goes straight to Finish, ahead of the time limit, so the closing line is
    // not lost when it comes soon after another.
    void Show(const TSummaryDownloadInfo& Summary) {
        if (Summary.IsFinished) {
            Finish(Summary);
            return;
        }
        const auto Now = std::chrono::steady_clock::now();
        // The limit applies to logs and pipes; a terminal is redrawn on each report. FShown lets
        // the first line through at once, before FLastShown holds a real time. The steady clock
        // keeps the interval right if the system time is changed.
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
        // An estimate of zero or less is left out of the line.
        if (Summary.RemainingTime > 0)
            Text << ", осталось " << TimeText(Summary.RemainingTime);
        return Text.str();
    }

    void Print(const std::string& Text) {
        if (FTerminal) {
            // Blanks over the rest of a longer earlier line.
            std::string Padded = Text;
            // Lengths are counted in bytes. After a text of 70 bytes, one of 66 gets 4 blanks,
            // which cover the tail of the old line.
            if (Padded.size() < FWidth)
                Padded.append(FWidth - Padded.size(), ' ');
            // The length without the blanks is kept; storing the padded one would make each later
            // line as long as the longest so far.
            FWidth = Text.size();
            // The carriage return moves back to the start of the line and no newline follows, so
            // the next text overwrites this one. The flush makes it appear at once.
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
        // Ends the line that was redrawn in place, so that later output starts on its own line.
        // Off a terminal, Print has already written the newline.
        if (FTerminal)
            std::cerr << "\n";
    }

    bool FTerminal;
    bool FShown = false;
    std::size_t FWidth = 0;
    // Meaningful once FShown is true.
    std::chrono::steady_clock::time_point FLastShown;
};

// Status 0 means that the flow itself succeeded; what validation found stands in "client" and
// "java". File sizes are written as received, including negative ones.
nlohmann::ordered_json OutcomeDocument(const TPlayFlowValidation& Outcome) {
    nlohmann::ordered_json Absent = nlohmann::ordered_json::array();
    for (const TAbsentFileInfo& File : Outcome.AbsentFiles)
        Absent.push_back({{"link", File.Link}, {"size", File.Size}});
    return {{"status", 0},
            {"client", ValidationStatusName(Outcome.ClientStatus)},
            {"java", ValidationStatusName(Outcome.JavaStatus)},
            {"error_files", Outcome.ErrorFiles},
            {"absent_files", Absent}};
}

void PrintOutcomeText(TLauncherAPI& API, int ClientNumber, const TPlayFlowValidation& Outcome) {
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
        // A negative size counts as zero, since converting it to unsigned would give a huge total.
        // Sizes 100, -1 and 50 add up to 150, while the list below still shows -1.
        for (const TAbsentFileInfo& File : Outcome.AbsentFiles)
            Total += static_cast<std::uint64_t>(File.Size > 0 ? File.Size : 0);
        std::cout << "Нужно загрузить файлов: " << Outcome.AbsentFiles.size() << " (" << Total << " байт):\n";
        for (const TAbsentFileInfo& File : Outcome.AbsentFiles)
            std::cout << "  " << File.Link << " (" << File.Size << " байт)\n";
    }
}

// The shared body of validate and update, which differ in Download alone. Arguments are checked
// before the login, so a mistake costs no password prompt. The server is looked up after the login
// because the catalogue is read from the logged-in facade. Each step reports its own failure, so
// its status is returned as it is.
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
    TPlayFlowValidation Outcome;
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

// An exact name is tried before an index: if the server at index 0 is named "1", then --server 1
// selects index 0. When nothing matches, ClientNumber is left at -1.
int CliFindServer(const TCliOptions& Options, TLauncherAPI& API, int& ClientNumber) {
    const std::string Server = Options.Value("server");
    ClientNumber = -1;
    for (std::int32_t Index = 0; Index < API.Clients().Count(); ++Index)
        if (API.Clients().Client(Index)->ServerInfo().Name == Server) {
            ClientNumber = Index;
            return CLI_EXIT_SUCCESS;
        }
    // At most nine digits are accepted, so the largest value, 999999999, fits an int and stoi
    // cannot throw. Signs and empty text fail this test too, which leaves only the upper bound to
    // check against the catalogue.
    const bool Digits = !Server.empty() && Server.size() < 10 && Server.find_first_not_of("0123456789") == std::string::npos;
    if (Digits && std::stoi(Server) < API.Clients().Count()) {
        ClientNumber = std::stoi(Server);
        return CLI_EXIT_SUCCESS;
    }
    return UsageError(Options.Command + ": no server \"" + Server + "\" in the catalogue");
}

// Runs the play flow with the progress line attached to its events, then turns its status into an
// exit status. Both handlers refer to the local Progress, so they must not be called after this
// function returns.
int CliSyncClient(const TCliOptions& Options, TLauncherAPI& API, int ClientNumber, bool Download, TPlayFlowValidation* Outcome) {
    std::optional<TProgressLine> Progress; // one for each download run
    TPlayFlowFrontEnd FrontEnd;
    // Each download step replaces the previous progress line with a new one, so the remembered
    // width and the time limit start afresh when the flow downloads again.
    FrontEnd.OnStep = [&Progress](std::int32_t, PLAY_FLOW_STEP Step) {
        if (Step == PLAY_FLOW_STEP_DOWNLOAD)
            Progress.emplace();
    };
    // A report that comes before the first download step finds no progress line and is dropped.
    FrontEnd.OnDownload = [&Progress](std::int32_t, const TMultiLoaderDownloadInfo& Info) {
        if (Progress)
            Progress->Show(Info.SummaryDownloadInfo);
    };
    const PLAY_FLOW_STATUS Status =
        RunPlayFlow(API, ClientNumber, Download ? PLAY_FLOW_MODE_UPDATE : PLAY_FLOW_MODE_VALIDATE, std::move(FrontEnd), Outcome);
    if (Status.StatusCode == PLAY_FLOW_STATUS_SUCCESS)
        return CLI_EXIT_SUCCESS;
    // As the window shows it; a list failure with its code before the text.
    if (Options.Json)
        PrintJson({{"status", Status.ErrorCode}, {"message", Status.StatusString}});
    std::cerr << PlayFlowMessage(Status) << "\n";
    return CLI_EXIT_FAILURE;
}

int RunValidateCommand(const TCliOptions& Options) {
    return RunClientCommand(Options, false);
}

int RunUpdateCommand(const TCliOptions& Options) {
    return RunClientCommand(Options, true);
}
