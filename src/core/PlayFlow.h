// The play flow: one server's client and the Java runtime brought in line with the back end's lists in
// rounds of "file lists, validation, download what is absent", until a validation finds nothing absent.
// Both front ends run it: the window on its interface thread, step by step as the facade's callbacks
// arrive; the command line through RunPlayFlow, which waits for the end. The flow does not launch: once
// it ends in success the front end goes on to the launch procedure.
//
// A front end shows what the flow reports (TPlayFlowFrontEnd): each step as it begins, every delivery of
// a download run (the final one too) and the outcome, once, last. It may pause, resume and stop a
// download through the flow. Every call into the flow and every report runs on the interface thread.
#pragma once
#include "core/LauncherAPI.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum PLAY_FLOW_MODE {
    PLAY_FLOW_MODE_VALIDATE, // one round: the lists and the validation; nothing is downloaded
    PLAY_FLOW_MODE_UPDATE,   // rounds until nothing is absent
};

enum PLAY_FLOW_STEP {
    PLAY_FLOW_STEP_LISTS,      // the file lists are being fetched
    PLAY_FLOW_STEP_VALIDATION, // the folders are being validated
    PLAY_FLOW_STEP_DOWNLOAD,   // a download of what is absent is starting
};

// The line a server panel shows while the step runs.
std::string PlayFlowStepText(PLAY_FLOW_STEP Step);

// What the player reads when the disk ended a download: no space left, or a folder that cannot be written,
// with the folder of the first file it refused. Empty when the disk refused no file of Errors.
std::string DiskFailureText(const std::vector<TDownloadError>& Errors);
// What the player reads when a download was refused over the server's certificate, naming the host and
// the problem of the first such file. Empty when no file of Errors met a certificate that was refused.
std::string DownloadCertificateText(const std::vector<TDownloadError>& Errors);

enum PLAY_FLOW_STATUS_CODE {
    PLAY_FLOW_STATUS_SUCCESS,          // in line with the lists (validate mode: the validation ran)
    PLAY_FLOW_STATUS_NO_CLIENT,        // the client number is not in the catalogue
    PLAY_FLOW_STATUS_BUSY,             // the client is being validated or downloaded already; nothing started
    PLAY_FLOW_STATUS_LIST_ERROR,       // a file list could not be had
    PLAY_FLOW_STATUS_VALIDATION_ERROR, // the validation could not start or could not use a list
    PLAY_FLOW_STATUS_DELETION_ERROR,   // files that do not belong could not be deleted
    PLAY_FLOW_STATUS_DOWNLOAD_ERROR,   // the download could not start, or files stay absent round after round
    PLAY_FLOW_STATUS_CANCELLED,        // stopped (by the front end, a cancelled download or logging out)
};

struct PLAY_FLOW_STATUS {
    PLAY_FLOW_STATUS_CODE StatusCode = PLAY_FLOW_STATUS_SUCCESS;
    // The number reported with the text: the QUERY_STATUS_CODE of a list error, else the VALIDATION_STATUS
    // the failure stands for; 0 for success, NO_CLIENT and BUSY.
    int ErrorCode = 0;
    std::string StatusString; // for the player; empty on success
};

// The message as the window's error box shows it: a list error has "[Код ошибки N] " before its text.
std::string PlayFlowMessage(const PLAY_FLOW_STATUS& Status);

// What the last validation of a flow found.
struct TPlayFlowValidation {
    VALIDATION_STATUS ClientStatus = VALIDATION_STATUS_SUCCESS;
    VALIDATION_STATUS JavaStatus = VALIDATION_STATUS_SUCCESS;
    std::vector<std::string> ErrorFiles;      // the client's, then Java's
    std::vector<TAbsentFileInfo> AbsentFiles; // the client's, then Java's
};

using TOnPlayFlowStep = std::function<void(std::int32_t ClientNumber, PLAY_FLOW_STEP Step)>;
using TOnPlayFlowEnd = std::function<void(std::int32_t ClientNumber, const PLAY_FLOW_STATUS& Status)>;

// The flow's progress, shared by the flow object and the facade's callbacks in flight.
struct TPlayFlowState;

// The front end's part; each member may be left empty.
struct TPlayFlowFrontEnd {
    TOnPlayFlowStep OnStep; // a step begins
    TOnUpdate OnDownload;   // every delivery of a download run, as UpdateClient gives it; IsFinished last
    TOnPlayFlowEnd OnEnd;   // once, after everything else; the flow may be destroyed from here
};

class TPlayFlow {
public:
    // Rounds in a row that may end with the very same files absent before the flow gives up: a back end
    // that keeps sending files that do not match its own list must not keep the launcher busy for ever.
    static constexpr int MaxRoundsWithSameAbsentFiles = 3;
    // And a limit on rounds altogether, for a list that changes under the download every time.
    static constexpr int MaxRounds = 10;

    // Create. API must outlive the flow.
    TPlayFlow(TLauncherAPI& API, std::int32_t ClientNumber, PLAY_FLOW_MODE Mode, TPlayFlowFrontEnd FrontEnd);
    // Destroy: a download the flow runs is cancelled, and the front end hears nothing more from it.
    ~TPlayFlow();
    TPlayFlow(const TPlayFlow&) = delete;
    TPlayFlow& operator=(const TPlayFlow&) = delete;

    // Starts the first round and returns; once per flow. An outcome known at once (NO_CLIENT, BUSY) is
    // reported before Start returns.
    void Start();
    // The download the flow runs, if any: Pause and Resume hold and release it; Stop cancels it, or ends
    // the flow as cancelled once the running list query or validation has reported.
    void Pause();
    void Resume();
    void Stop();

    std::int32_t ClientNumber() const;
    bool Running() const;     // started and not ended
    bool Downloading() const; // a download run of the flow is in progress
    bool Paused() const;      // ... and is paused
    const TPlayFlowValidation& LastValidation() const;

private:
    std::shared_ptr<TPlayFlowState> FState;
};

// Runs a flow to its end on the interface thread, serving hand-overs while it waits (a front end without
// an event loop of its own), and returns the outcome; Validation (may be null) gets the last validation.
PLAY_FLOW_STATUS RunPlayFlow(TLauncherAPI& API, std::int32_t ClientNumber, PLAY_FLOW_MODE Mode, TPlayFlowFrontEnd FrontEnd,
                             TPlayFlowValidation* Validation = nullptr);

// The memory checks of "Играть", once the player's RAM (MiB) is read; each gives the text to show, empty
// when it passes. The warning (under 512 MiB) is shown and the flow goes on; the refusals stop it: a RAM
// below the JVM's initial heap (which the JVM would refuse at its start, ending the launcher's process),
// and free physical memory that would keep less than 128 MiB besides the game's heap.
std::string PlayRAMRefusal(int RAM);
std::string PlayRAMWarning(int RAM);
std::string PlayMemoryRefusal(int RAM, std::uint64_t AvailablePhysicalBytes);

// The progress of a download as a server panel shows it. Numbers have one decimal and "." as decimal
// separator whatever the locale. The speed is in kilobytes per second ("1024.0 КБ/с.") up to 1024 of them
// and in megabytes above ("1.5 МБ/с."); the time left reads "12.0 сек.".
std::string DownloadSpeedText(float BytesPerSecond);
std::string RemainingTimeText(float Seconds);
// Downloaded × 100 / FullSize, within 0..100; 0 for a run without a size.
int DownloadPercent(const TSummaryDownloadInfo& Summary);
