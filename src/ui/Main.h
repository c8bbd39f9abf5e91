// The launcher's window: a frameless translucent window with a drop shadow, a header strip (drag, minimise,
// settings, close, log out) and three pages with hidden tabs: the login page, the game page and the
// settings page. It owns the launcher core for the life of the process and adds no behaviour of its own
// beyond showing the core's state and forwarding the player's input to it.
#pragma once
#include "core/LauncherSettings.h"
#include "core/PlayFlow.h"
#include "monitoring/ServerQuery.h"
#include "ui/PopupManager.h"
#include "ui/ServerPanel.h"
#include "util/SystemInfo.h"

#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QAction;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class TGlowImage;
class THardwareMonitorPanel;
class TLauncherAPI;
class TLinkLabel;
class TMessageBoxes;
class TSkinMenu;
class TSkinPreview;
struct AUTH_STATUS;
struct REG_STATUS;

// What a test (or another host) replaces; every member may stay empty.
struct TMainFormOptions {
    TMessageBoxes* MessageBoxes = nullptr;        // the boxes to show; null: real ones. Owned by the caller
    std::function<void(int ExitCode)> EndProcess; // how the process ends; null: std::_Exit
    // Opens an address in the browser, or a local folder (a "file:" address) in the file manager; null:
    // the desktop's default application.
    std::function<void(const QString&)> OpenAddress;
    std::string LauncherOwnPath; // the launcher's own file (self-update); empty: this program
    // Fills the login page after the settings are loaded (the demo's account): a login, and with it a
    // password when one is given.
    std::string PresetLogin;
    std::string PresetPassword;
    // The skin menu's file dialogs; an empty answer is a cancelled dialog. Null: the system's dialogs.
    std::function<QString(const QString& Filter)> OpenFile;
    std::function<QString(const QString& Filter, const QString& FileName)> SaveFile;
};

// The page indices of MainTabControl.
enum MAIN_PAGE { AUTH_PAGE = 0, GAME_PAGE = 1, SETTINGS_PAGE = 2 };

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // The layout's size, and the margin around it that holds the drop shadow.
    static constexpr int LayoutWidth = 601;
    static constexpr int LayoutHeight = 492;
    static constexpr int ShadowMargin = 16;
    static constexpr int HardwareMonitoringInterval = 140; // ms

    // Builds the window and runs FormCreate; the process's launcher settings must be set already.
    explicit TMainForm(TMainFormOptions Options = {}, QWidget* Parent = nullptr);
    ~TMainForm() override;

    TLauncherAPI& LauncherAPI() { return *FLauncherAPI; }
    int CurrentPage() const;
    const QString& LastServer() const { return FLastServer; }
    std::int32_t SelectedClientNumber() const { return FSelectedClientNumber; }
    // The player's figure on the game page. Every popup menu of the game page calls SetIsPopup(true) on it
    // when it opens, so that the drag which may follow does not turn the figure by the pointer's travel.
    TSkinPreview& SkinPreview() const { return *FSkinPreview; }
    TSkinMenu& SkinMenu() const { return *FSkinMenu; }
    THardwareMonitorPanel& HardwareMonitorPanel() const { return *FHardwareMonitorPanel; }

    // Window services of every page.
    void ShowErrorMessage(const QString& Text);
    void ShowSuccessMessage(const QString& Text);
    void ShowNullErrorMessage(const QString& Text); // owner-less; the process ends once it is closed
    void ShowNullSuccessMessage(const QString& Text);
    // "Внимание!", Yes/No; true only for Yes. Destructive: Enter answers "Нет".
    bool AskQuestion(const QString& Text, bool Destructive = false);
    // Owner-less, closes itself after TimedMessageMs.
    void ShowTimedMessage(const QString& Text, const QString& Caption);
    static constexpr int TimedMessageMs = 5000;

    void LoadSettings();
    void SaveSettings(bool SavePassword, bool SaveJava);
    void SwitchTab(int Index);

    // The login page.
    void RegLabelClick();
    void AuthButtonClick();
    void SetAuthControlsEnabled(bool Enabled);
    void DeauthLabelClick();

    // The header and the other pages.
    void HideImageClick();
    void SettingsImageClick();
    void CloseImageClick();
    void BackButtonClick();
    void PlayButtonClick();

    // The game page: the server list and the play flow.
    // One panel per client of the core's catalogue, the server played last selected.
    void BuildServerList();
    void SelectClient(std::int32_t ClientNumber);
    // The play action ("Играть", Enter on the game page, a double click on a panel): the settings and the
    // memory are checked, then the chosen client is brought in line and launched.
    void StartPlay();
    // Brings the client in line with the back end's lists through the core's play flow; IsPlay launches it
    // afterwards. A client whose flow runs already is left to it (with a message when not IsPlay).
    void ValidateClient(std::int32_t ClientNumber, bool IsPlay);
    // Every delivery of a client's download run.
    void OnDownload(std::int32_t ClientNumber, const TMultiLoaderDownloadInfo& DownloadInfo);
    void ShowMonitoringResult(std::int32_t ClientNumber, const TMonitoringInfo& Info);
    // The launch procedure for a client that is in line with its lists.
    void LaunchClient(std::int32_t ClientNumber);
    // The server menu: whether it may open (before it does), and its items.
    bool ServersPopupMenuPopup(QMenu* Menu);
    void AddonItemClick(QAction* Item);
    void OpenFolderItemClick(QAction* Item);
    void UpdateClientItemClick(QAction* Item);
    void DeleteClientItemClick(QAction* Item);

    std::int32_t ServerPanelCount() const { return static_cast<std::int32_t>(FServerPanels.size()); }
    // Panel ClientNumber, or null.
    TServerPanel* ServerPanel(std::int32_t ClientNumber) const;
    std::int32_t SelectedToPlayClientNumber() const { return FSelectedToPlayClientNumber; }
    // A play flow of the client runs (its lists, validation or download).
    bool FlowRunning(std::int32_t ClientNumber) const { return FlowOf(ClientNumber) != nullptr; }
    bool IsDrag() const { return FIsDrag; }
    bool IsPopup() const { return FIsPopup; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;  // the desktop's close: as the close image
    void keyPressEvent(QKeyEvent* Event) override; // FormKeyDown
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildWindow();
    void BuildHeader(QWidget* Layout);
    QWidget* BuildAuthPage();
    QWidget* BuildGamePage();
    QWidget* BuildSettingsPage();
    void FormCreate();

    void OnAuth(const AUTH_STATUS& Status);
    void OnReg(const REG_STATUS& Status);
    // False when the process was ended (the launcher is outdated), so the login goes no further.
    bool OnSuccessfulAuth();
    void ClearServerList();
    TServerPanelSample ServerPanelSample() const;
    TPopupMenu ServersPopupMenu();
    void PlayFlowStep(std::int32_t ClientNumber, PLAY_FLOW_STEP Step);
    void PlayFlowEnd(std::int32_t ClientNumber, const PLAY_FLOW_STATUS& Status);
    // The panel as it is without a download: no download row, the server's name and description.
    void RestorePanel(std::int32_t ClientNumber);
    void PauseButtonClick(TServerPanel& Panel);
    void StopButtonClick(TServerPanel& Panel);
    TPlayFlow* FlowOf(std::int32_t ClientNumber) const;
    void HardwareMonitoringTimer();
    void WorkingFolderEditChangeTracking();
    void EndProcess(int ExitCode);
    bool ExternalJava();

    TMainFormOptions FOptions;
    std::unique_ptr<TMessageBoxes> FOwnMessageBoxes; // the real boxes when the options give none
    TMessageBoxes* FMessageBoxes = nullptr;

    std::unique_ptr<TLauncherAPI> FLauncherAPI; // created in FormCreate
    std::unique_ptr<TSkinMenu> FSkinMenu;       // created in FormCreate; destroyed before the facade
    bool FIsAutoLogin = false;
    bool FIsRegPanel = false;
    bool FIsPopup = false; // a server menu has just been allowed to open
    bool FIsDrag = false;  // the window is being moved by hand (no system move)
    QPoint FDragOffset;    // pointer position relative to the window's corner while moving by hand
    std::int32_t FSelectedClientNumber = -1;
    std::int32_t FSelectedToPlayClientNumber = -1;
    QString FLastServer;

    // Controls; owned through QObject parenthood.
    QWidget* FMainFormLayout = nullptr;
    QStackedWidget* FMainTabControl = nullptr;
    QWidget* FAuthTab = nullptr;
    TGlowImage* FHeaderImage = nullptr;
    TLinkLabel* FDeauthLabel = nullptr;
    TGlowImage* FHideImage = nullptr;
    TGlowImage* FSettingsImage = nullptr;
    TGlowImage* FCloseImage = nullptr;
    QLineEdit* FLoginEdit = nullptr;
    QLineEdit* FPasswordEdit = nullptr;
    QCheckBox* FAutoLoginCheckbox = nullptr;
    TLinkLabel* FRegLabel = nullptr;
    QPushButton* FAuthButton = nullptr;
    QScrollArea* FScrollBox = nullptr;
    QWidget* FScrollBoxContent = nullptr;
    // One panel per client, index = client number; children of FScrollBoxContent.
    std::vector<std::unique_ptr<TServerPanel>> FServerPanels;
    // The play flow running for a client, and whether it ends in a launch.
    struct TClientFlow {
        std::unique_ptr<TPlayFlow> Flow;
        bool IsPlay = false;
    };
    std::map<std::int32_t, TClientFlow> FFlows;
    QIcon FAddonChecked;
    QIcon FAddonUnchecked;
    QPushButton* FPlayButton = nullptr;
    TSkinPreview* FSkinPreview = nullptr;
    QLineEdit* FWorkingFolderEdit = nullptr;
    QLineEdit* FJVMPathEdit = nullptr;
    QLineEdit* FRAMEdit = nullptr;
    QLineEdit* FJavaVersionEdit = nullptr;
    THardwareMonitorPanel* FHardwareMonitorPanel = nullptr;
    QPushButton* FBackButton = nullptr;
    QTimer* FHardwareMonitoring = nullptr;
    QPixmap FFramePixmap; // shadow and background, drawn once per size and scale
};
