/*
 * Brings a client's files in line with the server's lists through a chain of callbacks:
 * FetchLists, ListsArrived, Validated, DownloadAbsent and DownloadDelivered, which leads back to
 * FetchLists. The steps share one TPlayFlowState, held by shared_ptr in the callbacks, so a late
 * callback still finds its state after the TPlayFlow object is destroyed. Each callback checks for
 * an interruption before it touches the client, and a reported outcome leaves through End, which
 * clears the running flags first. RunPlayFlow turns the chain into a blocking call; the remaining
 * functions word messages for the player, check memory and format progress.
 */
#include "core/PlayFlow.h"

#include "launch/LaunchPreparation.h"
#include "transport/HTTPUtils.h"
#include "util/FileAPI.h"
#include "util/UIDispatcher.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <set>

namespace {

// The play flow keeps this much memory free besides the game's heap.
constexpr long long MemoryReserveMiB = 128;
// In MiB. The texts of PlayRAMRefusal and PlayRAMWarning spell out 512 themselves, so a change
// here has to be made there too.
constexpr int RecommendedRAM = 512;

// The last line ends with a line break as well, so a caller can append its next sentence directly.
// The set makes the order alphabetical and drops duplicates.
std::string JoinLines(const std::set<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines)
        Text += Line + "\r\n";
    return Text;
}

// One decimal, "." as separator (std::to_chars ignores the locale).
std::string OneDecimal(double Value) {
    // Enough for the callers' values, which start as float: the largest has 39 digits before the
    // point. A number that did not fit would come out as "0.0".
    char Text[64];
    const auto Result = std::to_chars(Text, Text + sizeof(Text), Value, std::chars_format::fixed, 1);
    return Result.ec == std::errc() ? std::string(Text, Result.ptr) : std::string("0.0");
}

} // namespace

// The first error with a cause the player can act on wins, in the order of the list.
std::string DiskFailureText(const std::vector<TDownloadError>& Errors) {
    for (const TDownloadError& Error : Errors) {
        const std::string Folder = ExtractDirectory(Error.Destination);
        switch (Error.DiskFailure) {
        case DISK_WRITE_NO_SPACE:
            return "Недостаточно места на диске! Не удалось записать файлы клиента в папку:\r\n" + Folder +
                   "\r\nОсвободите место на диске и попробуйте снова.";
        case DISK_WRITE_NOT_WRITABLE:
            return "Нет доступа на запись в папку:\r\n" + Folder +
                   "\r\nПроверьте права доступа к рабочей папке или выберите в настройках другую.";
        // The break leaves the switch only, so the loop goes on to the next error: a file that
        // failed for another reason does not hide a full disk further down the list.
        case DISK_WRITE_OK:
        case DISK_WRITE_OTHER:
            break;
        }
    }
    return {};
}

std::string DownloadCertificateText(const std::vector<TDownloadError>& Errors) {
    for (const TDownloadError& Error : Errors)
        if (!Error.CertificateProblem.empty())
            return CertificateFailureText(Error.Link, Error.CertificateProblem);
    return {};
}

std::string PlayFlowStepText(PLAY_FLOW_STEP Step) {
    switch (Step) {
    case PLAY_FLOW_STEP_LISTS:
        return "Получаем список файлов...";
    case PLAY_FLOW_STEP_VALIDATION:
        return "Проверяем файлы...";
    case PLAY_FLOW_STEP_DOWNLOAD:
        return "Начинаем загрузку...";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::string PlayFlowMessage(const PLAY_FLOW_STATUS& Status) {
    if (Status.StatusCode == PLAY_FLOW_STATUS_LIST_ERROR)
        return "[Код ошибки " + std::to_string(Status.ErrorCode) + "] " + Status.StatusString;
    return Status.StatusString;
}

// Lives as long as the flow object or a callback in flight needs it. Interface thread only.
struct TPlayFlowState {
    TLauncherAPI* API = nullptr; // owned by the front end, which keeps it longer than the flow
    std::int32_t ClientNumber = -1;
    PLAY_FLOW_MODE Mode = PLAY_FLOW_MODE_UPDATE;
    // Kept in the shared state and not in the flow object: a report that destroys the flow would
    // otherwise destroy the very function that is running.
    TPlayFlowFrontEnd FrontEnd;

    // Stays true after the end, which makes a flow good for one run; Running is the flag that
    // falls again.
    bool Started = false;
    bool Running = false;
    // True from just before UpdateClient until the final delivery or the end of the flow. Pause,
    // Resume, Stop and the destructor reach for the loader only while it is set.
    bool Downloading = false;
    bool StopRequested = false;
    bool Abandoned = false;       // the flow object is gone: nothing more is reported
    std::uint64_t Generation = 0; // the facade's client-work generation at the start
    // Counted by FetchLists, so it is 1 during the first round.
    int Round = 0;
    // Validations in a row, the latest included, that found the same set of links absent.
    int SameAbsentRounds = 0;
    std::set<std::string> PreviousAbsent;
    TPlayFlowValidation LastValidation;

    // Looked up on every call and not stored, because the catalogue entry can disappear while a
    // callback is in flight. Null when the number is not in the catalogue.
    TMinecraftLauncher* Client() const { return API->Clients().Client(ClientNumber); }
};

namespace {

using TState = std::shared_ptr<TPlayFlowState>;

void FetchLists(TState State);

// Takes the state by value: the report may destroy the flow object and with it another reference.
void End(TState State, PLAY_FLOW_STATUS Status) {
    // Both flags fall before the report: the front end already sees the flow as ended, and
    // destroying the flow from OnEnd does not cancel a download.
    State->Running = false;
    State->Downloading = false;
    if (!State->Abandoned && State->FrontEnd.OnEnd)
        State->FrontEnd.OnEnd(State->ClientNumber, Status);
}

void End(const TState& State, PLAY_FLOW_STATUS_CODE Code, int ErrorCode, const std::string& Text) {
    End(State, PLAY_FLOW_STATUS{Code, ErrorCode, Text});
}

void EndCancelled(const TState& State) {
    End(State, PLAY_FLOW_STATUS_CANCELLED, VALIDATION_STATUS_NEED_UPDATE, "Загрузка файлов клиента остановлена!");
}

// True when the flow must not go on: its object is gone, it was stopped, or the catalogue's work was
// brought to an end (its entry may be gone). Ends the flow then.
bool Interrupted(const TState& State) {
    // Nobody is left to report to, so the flags are cleared without going through End.
    if (State->Abandoned) {
        State->Running = false;
        State->Downloading = false;
        return true;
    }
    // A changed generation means the client may no longer exist, so this has to be tested before
    // State->Client() is used.
    if (State->StopRequested || State->API->ClientWorkGeneration() != State->Generation) {
        EndCancelled(State);
        return true;
    }
    return false;
}

// Reports the step; false when the front end stopped or dropped the flow meanwhile.
bool Announce(const TState& State, PLAY_FLOW_STEP Step) {
    if (State->FrontEnd.OnStep)
        State->FrontEnd.OnStep(State->ClientNumber, Step);
    // Checked after the report because OnStep may itself call Stop or destroy the flow; the caller
    // must then return without starting the step.
    return !Interrupted(State);
}

// Every delivery is passed on to the front end, but only the finished one moves the flow: to a
// cancelled end, to an end with a cause, or to the next round.
void DownloadDelivered(TState State, const TMultiLoaderDownloadInfo& Info) {
    if (!State->Abandoned && State->FrontEnd.OnDownload)
        State->FrontEnd.OnDownload(State->ClientNumber, Info);
    if (!Info.SummaryDownloadInfo.IsFinished)
        return;
    State->Downloading = false;
    // A cancelled run ends the flow whoever cancelled it, even when Stop was not called.
    if (Info.SummaryDownloadInfo.IsCancelled) {
        if (State->Abandoned)
            State->Running = false;
        else
            EndCancelled(State);
        return;
    }
    if (Interrupted(State))
        return;
    // A full or read-only disk, or a server certificate that is not accepted, fails every further round the
    // same way: the flow ends naming the cause.
    const std::vector<TDownloadError> Errors = State->Client()->MultiLoader().DownloadErrorsList();
    // A disk failure is named before a certificate problem when a run met both. Other download
    // errors end nothing here: the files concerned turn up as absent in the next validation, and
    // the round limits in Validated apply.
    std::string Cause = DiskFailureText(Errors);
    if (Cause.empty())
        Cause = DownloadCertificateText(Errors);
    if (!Cause.empty())
        return End(State, PLAY_FLOW_STATUS_DOWNLOAD_ERROR, VALIDATION_STATUS_NEED_UPDATE, Cause);
    FetchLists(State); // the next round validates what arrived
}

void DownloadAbsent(const TState& State) {
    if (!Announce(State, PLAY_FLOW_STEP_DOWNLOAD))
        return;
    // Set before the call, so that a final delivery made inside UpdateClient would not have its
    // cleared flag overwritten afterwards.
    State->Downloading = true;
    const bool Started =
        State->API->UpdateClient(State->ClientNumber, true,
                                 [State](std::int32_t, const TMultiLoaderDownloadInfo& Info) { DownloadDelivered(State, Info); });
    // End also takes back the Downloading flag set above.
    if (!Started)
        End(State, PLAY_FLOW_STATUS_DOWNLOAD_ERROR, VALIDATION_STATUS_NEED_UPDATE, "Не удалось начать загрузку файлов клиента!");
}

// What the validation left in the validators. Java's lists count only when Java was validated for this
// client and found wanting: when another client holds Java they describe that client's validation.
void RecordValidation(const TState& State, VALIDATION_STATUS ClientStatus, VALIDATION_STATUS JavaStatus) {
    // Filled before the mode is looked at, so a validate-only flow leaves its findings here too.
    // The lists are replaced each round, not accumulated.
    TPlayFlowValidation& Found = State->LastValidation;
    const TFilesValidator& Client = State->Client()->FilesValidator();
    const TFilesValidator& Java = State->API->JavaInfo().FilesValidator();
    Found.ClientStatus = ClientStatus;
    Found.JavaStatus = JavaStatus;
    Found.ErrorFiles = Client.ErrorFiles();
    Found.AbsentFiles = Client.AbsentFiles();
    if (!State->API->JavaInfo().ExternalJava() && JavaStatus != VALIDATION_STATUS_SUCCESS) {
        Found.ErrorFiles.insert(Found.ErrorFiles.end(), Java.ErrorFiles().begin(), Java.ErrorFiles().end());
        Found.AbsentFiles.insert(Found.AbsentFiles.end(), Java.AbsentFiles().begin(), Java.AbsentFiles().end());
    }
}

// The order of the checks matters. List errors come first and leave LastValidation as the round
// before had it; validate mode then ends in success whatever was found, a failed deletion
// included; only update mode goes on to deletion errors and absent files.
void Validated(const TState& State, VALIDATION_STATUS ClientStatus, VALIDATION_STATUS JavaStatus) {
    if (Interrupted(State))
        return;
    TLauncherAPI& API = *State->API;
    TFilesValidator& Client = State->Client()->FilesValidator();
    TFilesValidator& Java = API.JavaInfo().FilesValidator();
    if (ClientStatus == VALIDATION_STATUS_LIST_ERROR)
        return End(State, PLAY_FLOW_STATUS_VALIDATION_ERROR, VALIDATION_STATUS_LIST_ERROR, Client.FailureText());
    if (JavaStatus == VALIDATION_STATUS_LIST_ERROR)
        return End(State, PLAY_FLOW_STATUS_VALIDATION_ERROR, VALIDATION_STATUS_LIST_ERROR, Java.FailureText());
    RecordValidation(State, ClientStatus, JavaStatus);
    if (State->Mode == PLAY_FLOW_MODE_VALIDATE)
        return End(State, PLAY_FLOW_STATUS{});
    if (ClientStatus == VALIDATION_STATUS_DELETION_ERROR || JavaStatus == VALIDATION_STATUS_DELETION_ERROR)
        return End(State, PLAY_FLOW_STATUS_DELETION_ERROR, VALIDATION_STATUS_DELETION_ERROR,
                   "Не получилось удалить следующие файлы:\r\n" + Client.ErrorFilesText() + "\r\n" + Java.ErrorFilesText() +
                       "\r\n" + "Возможно лаунчер уже был запущен, попробуйте завершить его через Диспетчер Задач.");
    if (State->LastValidation.AbsentFiles.empty())
        return End(State, PLAY_FLOW_STATUS{});

    // Rounds are compared by link, as sets, so neither the order of the files nor a repeated link
    // makes two rounds look different.
    std::set<std::string> Absent;
    for (const TAbsentFileInfo& File : State->LastValidation.AbsentFiles)
        Absent.insert(File.Link);
    // With the same files absent each time the count goes 1, 2, 3, and each of these rounds
    // downloads again; the fourth validation makes it 4, over the limit of 3, and the flow gives
    // up. A different set restarts at 1. Round works alike: ten downloads at most, and the
    // eleventh validation with files absent ends the flow.
    State->SameAbsentRounds = Absent == State->PreviousAbsent ? State->SameAbsentRounds + 1 : 1;
    if (State->SameAbsentRounds > TPlayFlow::MaxRoundsWithSameAbsentFiles || State->Round > TPlayFlow::MaxRounds)
        return End(State, PLAY_FLOW_STATUS_DOWNLOAD_ERROR, VALIDATION_STATUS_NEED_UPDATE,
                   "Не удалось загрузить файлы клиента: после нескольких попыток они всё ещё отсутствуют или не совпадают "
                   "со списком файлов сервера:\r\n" +
                       JoinLines(Absent) + "Сообщите администратору сервера.");
    State->PreviousAbsent = std::move(Absent);
    DownloadAbsent(State);
}

void ListsArrived(const TState& State, const QUERY_STATUS& Lists) {
    if (Interrupted(State))
        return;
    // The error code here is the query's own status, not a VALIDATION_STATUS as in the other
    // failures; PlayFlowMessage shows it to the player.
    if (Lists.StatusCode != QUERY_STATUS_SUCCESS)
        return End(State, PLAY_FLOW_STATUS_LIST_ERROR, Lists.StatusCode, Lists.StatusString);
    if (!Announce(State, PLAY_FLOW_STEP_VALIDATION))
        return;
    const bool Started = State->API->ValidateClient(
        State->ClientNumber, true,
        [State](std::int32_t, VALIDATION_STATUS Client, VALIDATION_STATUS Java) { Validated(State, Client, Java); });
    if (!Started)
        End(State, PLAY_FLOW_STATUS_VALIDATION_ERROR, VALIDATION_STATUS_LIST_ERROR,
            "Не удалось начать проверку файлов клиента! Клиент уже обновляется или его пути в списке серверов недопустимы.");
}

// Starts a round, both from Start and after a finished download. The lists are fetched anew each
// time, so a list that changed during the download is taken into account.
void FetchLists(TState State) {
    ++State->Round;
    if (!Announce(State, PLAY_FLOW_STEP_LISTS))
        return;
    State->API->GetValidFilesList(State->ClientNumber,
                                  [State](std::int32_t, const QUERY_STATUS& Lists) { ListsArrived(State, Lists); });
}

} // namespace

TPlayFlow::TPlayFlow(TLauncherAPI& API, std::int32_t ClientNumber, PLAY_FLOW_MODE Mode, TPlayFlowFrontEnd FrontEnd)
    : FState(std::make_shared<TPlayFlowState>()) {
    FState->API = &API;
    FState->ClientNumber = ClientNumber;
    FState->Mode = Mode;
    FState->FrontEnd = std::move(FrontEnd);
}

TPlayFlow::~TPlayFlow() {
    // Set before Cancel, so that a delivery caused by the cancelling is no longer reported.
    FState->Abandoned = true;
    if (FState->Downloading)
        if (TMinecraftLauncher* Client = FState->Client())
            Client->MultiLoader().Cancel();
}

void TPlayFlow::Start() {
    const TState State = FState; // the reports below may destroy this object
    if (State->Started)
        return;
    State->Started = true;
    State->Running = true;
    // Taken before the first step; Interrupted compares against it for the rest of the flow.
    State->Generation = State->API->ClientWorkGeneration();
    const TMinecraftLauncher* Client = State->Client();
    if (Client == nullptr)
        return End(State, PLAY_FLOW_STATUS_NO_CLIENT, 0, "Неверный выбранный клиент!");
    // Refused before FetchLists, so the work already going on for this client is not disturbed.
    if (Client->GetValidationStatus())
        return End(State, PLAY_FLOW_STATUS_BUSY, 0, "Клиент уже обновляется! Дождитесь завершения и попробуйте снова!");
    FetchLists(State);
}

void TPlayFlow::Pause() {
    if (FState->Downloading)
        FState->Client()->MultiLoader().Pause();
}

void TPlayFlow::Resume() {
    if (FState->Downloading)
        FState->Client()->MultiLoader().Resume();
}

void TPlayFlow::Stop() {
    if (!FState->Running)
        return;
    // Without a download this only leaves a mark, which Interrupted finds when the pending
    // callback arrives. With one, Cancel leads to a final delivery that ends the flow; should the
    // run finish uncancelled, the mark still stops the next round.
    FState->StopRequested = true;
    if (FState->Downloading)
        FState->Client()->MultiLoader().Cancel();
}

std::int32_t TPlayFlow::ClientNumber() const {
    return FState->ClientNumber;
}

bool TPlayFlow::Running() const {
    return FState->Running;
}

bool TPlayFlow::Downloading() const {
    return FState->Downloading;
}

bool TPlayFlow::Paused() const {
    return FState->Downloading && FState->Client()->MultiLoader().IsPaused();
}

const TPlayFlowValidation& TPlayFlow::LastValidation() const {
    return FState->LastValidation;
}

PLAY_FLOW_STATUS RunPlayFlow(TLauncherAPI& API, std::int32_t ClientNumber, PLAY_FLOW_MODE Mode, TPlayFlowFrontEnd FrontEnd,
                             TPlayFlowValidation* Validation) {
    PLAY_FLOW_STATUS Outcome;
    std::atomic<bool> Ended{false};
    // The front end's own OnEnd is moved into the wrapper before the member is overwritten, and is
    // called after the outcome is recorded. The captured locals are declared before Flow and so
    // outlive it.
    FrontEnd.OnEnd = [&Outcome, &Ended, OnEnd = std::move(FrontEnd.OnEnd)](std::int32_t Number, const PLAY_FLOW_STATUS& Status) {
        Outcome = Status;
        Ended = true;
        if (OnEnd)
            OnEnd(Number, Status);
    };
    TPlayFlow Flow(API, ClientNumber, Mode, std::move(FrontEnd));
    Flow.Start();
    // Returns at once when Start has already reported an outcome, such as an unknown client.
    UIDispatcher().WaitUntil([&Ended] { return Ended.load(); });
    if (Validation != nullptr)
        *Validation = Flow.LastValidation();
    return Outcome;
}

std::string PlayRAMRefusal(int RAM) {
    if (RAM >= InitialHeapMiB)
        return {};
    return "Игра не запустится с " + std::to_string(RAM) + " мегабайтами RAM: Java начинает работу с " +
           std::to_string(InitialHeapMiB) + " мегабайт. Установите в настройках как минимум 512 мегабайт RAM.";
}

std::string PlayRAMWarning(int RAM) {
    if (RAM >= RecommendedRAM)
        return {};
    return "Установленного количества оперативной памяти может быть недостаточно для запуска Minecraft. Рекомендуется "
           "установить в настройках как минимум 512 мегабайт RAM.";
}

std::string PlayMemoryRefusal(int RAM, std::uint64_t AvailablePhysicalBytes) {
    // Free memory is rounded down to whole MiB and made signed before the subtraction, so a RAM
    // above it gives a negative number and not a huge one. With RAM 1024, 1152 MiB free leaves
    // exactly 128 and passes; one byte less counts as 1151, leaves 127 and is refused.
    if (static_cast<long long>(AvailablePhysicalBytes / 1048576) - RAM >= MemoryReserveMiB)
        return {};
    return "Недостаточно памяти для запуска игры!\r\nСовет 1: Попробуйте закрыть Google Chrome, Skype, Acrobat Reader, а так "
           "же другие неиспользуемые программы.\r\nСовет 2: Уменьшите количество памяти в настройках.\r\nСовет 3: Завершите "
           "через Диспетчер Задач зависший процесс игры.";
}

std::string DownloadSpeedText(float BytesPerSecond) {
    const double Kilobytes = static_cast<double>(BytesPerSecond) / 1024.0;
    // Exactly 1048576 bytes per second is still shown as "1024.0 КБ/с.".
    if (Kilobytes > 1024.0)
        return OneDecimal(Kilobytes / 1024.0) + " МБ/с.";
    return OneDecimal(Kilobytes) + " КБ/с.";
}

std::string RemainingTimeText(float Seconds) {
    return OneDecimal(Seconds) + " сек.";
}

int DownloadPercent(const TSummaryDownloadInfo& Summary) {
    if (Summary.FullSize == 0)
        return 0;
    // Downloaded may run ahead of a list that understates the sizes.
    const std::uint64_t Done = std::min(Summary.Downloaded, Summary.FullSize);
    // Multiplied first, since dividing first would give 0 until the end. The result is rounded
    // down: 999 of 1000 bytes is 99, and 100 appears only when everything has arrived.
    return static_cast<int>(Done * 100 / Summary.FullSize);
}
