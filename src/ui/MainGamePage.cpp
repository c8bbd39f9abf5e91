// The window's game page: the server list (one TServerPanel per server, each with its own copy of the
// server menu), the play flow of "Играть" as the panels show it, the launch, and the monitoring results.
// The flow itself is the core's (TPlayFlow); this file only starts it, shows what it reports and answers
// the player's pause, resume and stop.
#include "ui/Main.h"

#include "core/LauncherAPI.h"
#include "core/PlayerSettings.h"
#include "core/LaunchProcedure.h"
#include "ui/ApplicationFonts.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"
#include "ui/SkinPreview.h"
#include "util/FileAPI.h"

#include <QAction>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

namespace {

QString FromUTF8(const std::string& Text) {
    return QString::fromStdString(Text);
}

std::string ToUTF8(const QString& Text) {
    return Text.toStdString();
}

// The core's picture (straight RGBA) as Qt's.
QImage ImageOf(const TBitmap& Bitmap) {
    if (Bitmap.IsEmpty())
        return {};
    return QImage(Bitmap.Pixels().data(), Bitmap.Width(), Bitmap.Height(), Bitmap.Width() * 4, QImage::Format_RGBA8888).copy();
}

} // namespace

// ---- The server list -----------------------------------------------------------------------------------

TServerPanelSample TMainForm::ServerPanelSample() const {
    TServerPanelSample Sample;
    // Centred in the scroll box, whose scroll bar takes 8 pixels at the right.
    Sample.Panel = QRect(9, 9, 305, 68);
    Sample.NameFont = UIFont(CalibriFamily, 15);
    Sample.InfoFont = UIFont(CalibriLightFamily, 12.5);
    Sample.MonitoringFont = UIFont(CalibriLightFamily, 12);
    // Until a server brings its own preview: the project's mark on a dark card.
    static const QImage Default = [] {
        // Drawn at twice its size: sharp at 200 % too, and scaled once per panel and display scale.
        QImage Picture = PictureRendition(QStringLiteral("preview-default"), QSizeF(79, 54) * 2).toImage();
        Picture.setDevicePixelRatio(1);
        return Picture;
    }();
    Sample.DefaultPreview = Default;
    return Sample;
}

TPopupMenu TMainForm::ServersPopupMenu() {
    TPopupMenu Menu;
    Menu.Name = QStringLiteral("ServersPopupMenu");
    Menu.OnPopup = [this](QMenu* Opening) { return ServersPopupMenuPopup(Opening); };
    auto Item = [](const char* Name, const char* Text, std::function<void(QAction*)> OnClick) {
        TPopupMenuItem Result;
        Result.Name = QString::fromLatin1(Name);
        Result.Text = QString::fromUtf8(Text);
        Result.OnClick = std::move(OnClick);
        return Result;
    };
    Menu.Items.push_back(Item("OpenFolderItem", "Открыть папку", [this](QAction* Sender) { OpenFolderItemClick(Sender); }));
    Menu.Items.push_back(Item("UpdateClientItem", "Обновить клиент", [this](QAction* Sender) { UpdateClientItemClick(Sender); }));
    Menu.Items.push_back(Item("DeleteClientItem", "Стереть клиент", [this](QAction* Sender) { DeleteClientItemClick(Sender); }));
    return Menu;
}

void TMainForm::BuildServerList() {
    FFlows.clear();
    ClearServerList();
    const TServerPanelSample Sample = ServerPanelSample();
    const TPopupMenu Menu = ServersPopupMenu();
    const TPlayerSettingsStore Store(LauncherSettings());
    TClients& Clients = FLauncherAPI->Clients();
    const std::int32_t Count = Clients.Count();

    FScrollBoxContent->setUpdatesEnabled(false);
    FServerPanels.reserve(static_cast<std::size_t>(Count));
    std::int32_t Remembered = 0;
    for (std::int32_t Index = 0; Index < Count; ++Index) {
        const TMinecraftLauncher& Client = *Clients.Client(Index);
        const TServerInfo& Server = Client.ServerInfo();
        auto Panel = std::make_unique<TServerPanel>(FScrollBoxContent, Sample, Index);
        Panel->SetNameText(FromUTF8(Server.Name));
        Panel->SetInfoText(FromUTF8(Server.Info));
        Panel->setToolTip(FromUTF8(Server.Info));
        if (Client.HasPreview())
            Panel->SetPreview(ImageOf(Client.PreviewBitmap()));
        Panel->SetOnClick([this](TServerPanel& Clicked) { SelectClient(Clicked.Number()); });
        Panel->SetOnDblClick([this](TServerPanel& Clicked) {
            SelectClient(Clicked.Number());
            StartPlay();
        });
        Panel->SetOnPauseClick([this](TServerPanel& Clicked) { PauseButtonClick(Clicked); });
        Panel->SetOnStopClick([this](TServerPanel& Clicked) { StopButtonClick(Clicked); });

        TPopupMenuBinder Binder(Menu);
        if (!Server.Addons.empty()) {
            TPopupMenuItem Separator;
            Separator.Text = QStringLiteral("-");
            Binder.AddItem(std::move(Separator));
            for (const TServerAddonInfo& Addon : Server.Addons) {
                TPopupMenuItem Item;
                Item.Name = QStringLiteral("AddonItem");
                Item.Text = FromUTF8(Addon.Name.empty() ? Addon.Id : Addon.Name);
                Item.TagString = FromUTF8(Addon.Id);
                Item.Checkable = true;
                Item.Checked = Store.ReadAddon(Addon.Id, Addon.Enabled);
                Item.Picture = Item.Checked ? FAddonChecked : FAddonUnchecked;
                Item.OnClick = [this](QAction* Sender) { AddonItemClick(Sender); };
                Binder.AddItem(std::move(Item));
            }
        }
        Binder.Bind(Panel.get(), Index);

        // The last of equal names wins.
        if (FromUTF8(Server.Name) == FLastServer)
            Remembered = Index;
        FServerPanels.push_back(std::move(Panel));
    }
    const int Bottom = Count == 0 ? 0 : FServerPanels.back()->geometry().bottom() + 1 + Sample.Panel.y();
    FScrollBoxContent->resize(FScrollBox->viewport()->width(), Bottom);
    FScrollBox->verticalScrollBar()->setValue(0);
    FScrollBoxContent->setUpdatesEnabled(true);
    SelectClient(Remembered);
}

void TMainForm::ClearServerList() {
    FServerPanels.clear();
    FScrollBoxContent->resize(FScrollBox->viewport()->width(), 0);
}

TServerPanel* TMainForm::ServerPanel(std::int32_t ClientNumber) const {
    if (ClientNumber < 0 || ClientNumber >= ServerPanelCount())
        return nullptr;
    return FServerPanels[static_cast<std::size_t>(ClientNumber)].get();
}

void TMainForm::SelectClient(std::int32_t ClientNumber) {
    if (ServerPanel(ClientNumber) == nullptr)
        return;
    FSelectedClientNumber = ClientNumber;
    FScrollBoxContent->setUpdatesEnabled(false);
    for (const auto& Panel : FServerPanels)
        if (Panel->Number() == ClientNumber)
            Panel->SetSelectedView();
        else
            Panel->SetNormalView();
    FScrollBoxContent->setUpdatesEnabled(true);
    FScrollBox->ensureWidgetVisible(ServerPanel(ClientNumber), 0, 0);
}

void TMainForm::ShowMonitoringResult(std::int32_t ClientNumber, const TMonitoringInfo& Info) {
    TServerPanel* Panel = ServerPanel(ClientNumber);
    if (Panel == nullptr)
        return;
    if (Info.IsActive) {
        Panel->SetMonitoringText(QStringLiteral("(%1/%2)").arg(FromUTF8(Info.CurrentPlayers), FromUTF8(Info.MaxPlayers)));
        Panel->BlinkGood();
    } else {
        Panel->SetMonitoringText(QString());
        Panel->BlinkBad();
    }
}

// ---- The play flow -------------------------------------------------------------------------------------

void TMainForm::StartPlay() {
    if (ServerPanel(FSelectedClientNumber) == nullptr) {
        ShowErrorMessage(QStringLiteral("Клиент не выбран!"));
        return;
    }
    if (FJavaVersionEdit->text().isEmpty()) {
        ShowErrorMessage(QStringLiteral("Введите корректную версию Java!"));
        return;
    }
    bool IsNumber = false;
    const int RAM = FRAMEdit->text().toInt(&IsNumber);
    // Empty, or beyond the 32-bit range: the field takes only digits.
    if (!IsNumber) {
        ShowErrorMessage(QStringLiteral("Введите корректную величину RAM!"));
        return;
    }
    if (const std::string Refusal = PlayRAMRefusal(RAM); !Refusal.empty()) {
        ShowErrorMessage(FromUTF8(Refusal));
        return;
    }
    const std::string Warning = PlayRAMWarning(RAM);
    if (!Warning.empty())
        ShowErrorMessage(FromUTF8(Warning));
    TMemoryStatus Memory;
    if (GetMemoryStatus(Memory)) {
        const std::string Refusal = PlayMemoryRefusal(RAM, Memory.AvailablePhysical);
        if (!Refusal.empty()) {
            ShowErrorMessage(FromUTF8(Refusal));
            return;
        }
    }

    // The chosen client alone goes on: every other panel is disabled and its flow stopped.
    FScrollBoxContent->setUpdatesEnabled(false);
    FSelectedToPlayClientNumber = FSelectedClientNumber;
    for (const auto& Panel : FServerPanels) {
        if (Panel->Number() == FSelectedToPlayClientNumber) {
            Panel->SetSelectedView();
            continue;
        }
        Panel->SetDisabledView();
        if (TPlayFlow* Flow = FlowOf(Panel->Number()))
            Flow->Stop();
    }
    FScrollBoxContent->setUpdatesEnabled(true);

    FPlayButton->setEnabled(false);
    // The working folder stays as it is until the launcher ends.
    FWorkingFolderEdit->setEnabled(false);
    ValidateClient(FSelectedClientNumber, true);
}

TPlayFlow* TMainForm::FlowOf(std::int32_t ClientNumber) const {
    const auto Found = FFlows.find(ClientNumber);
    return Found == FFlows.end() ? nullptr : Found->second.Flow.get();
}

void TMainForm::ValidateClient(std::int32_t ClientNumber, bool IsPlay) {
    if (ServerPanel(ClientNumber) == nullptr) {
        ShowErrorMessage(QStringLiteral("Неверный выбранный клиент!"));
        FPlayButton->setEnabled(true);
        return;
    }
    // The running flow goes on; a play request is taken up when it ends well (PlayFlowEnd).
    if (const TPlayFlow* Running = FlowOf(ClientNumber); Running != nullptr && Running->Running()) {
        if (!IsPlay)
            ShowErrorMessage(QStringLiteral("Клиент уже обновляется! Дождитесь завершения и попробуйте снова!"));
        return;
    }
    TPlayFlowFrontEnd FrontEnd;
    FrontEnd.OnStep = [this](std::int32_t Number, PLAY_FLOW_STEP Step) { PlayFlowStep(Number, Step); };
    FrontEnd.OnDownload = [this](std::int32_t Number, const TMultiLoaderDownloadInfo& Info) { OnDownload(Number, Info); };
    FrontEnd.OnEnd = [this](std::int32_t Number, const PLAY_FLOW_STATUS& Status) { PlayFlowEnd(Number, Status); };
    TClientFlow& Entry = FFlows[ClientNumber];
    Entry.Flow = std::make_unique<TPlayFlow>(*FLauncherAPI, ClientNumber, PLAY_FLOW_MODE_UPDATE, std::move(FrontEnd));
    Entry.IsPlay = IsPlay;
    // May end the flow (and erase Entry) before it returns.
    TPlayFlow* Flow = Entry.Flow.get();
    Flow->Start();
}

void TMainForm::PlayFlowStep(std::int32_t ClientNumber, PLAY_FLOW_STEP Step) {
    TServerPanel* Panel = ServerPanel(ClientNumber);
    if (Panel == nullptr)
        return;
    Panel->SetInfoText(FromUTF8(PlayFlowStepText(Step)));
    if (Step == PLAY_FLOW_STEP_DOWNLOAD) {
        Panel->SetProgress(0);
        Panel->ShowPauseButton();
        Panel->EnableDownloadButtons();
        Panel->ShowDownloadPanel();
    }
}

void TMainForm::RestorePanel(std::int32_t ClientNumber) {
    TServerPanel* Panel = ServerPanel(ClientNumber);
    if (Panel == nullptr)
        return;
    const TServerInfo& Server = FLauncherAPI->Clients().Client(ClientNumber)->ServerInfo();
    Panel->HideDownloadPanel();
    Panel->EnableDownloadButtons();
    Panel->ShowPauseButton();
    Panel->SetProgress(0);
    Panel->SetNameText(FromUTF8(Server.Name));
    Panel->SetInfoText(FromUTF8(Server.Info));
}

void TMainForm::OnDownload(std::int32_t ClientNumber, const TMultiLoaderDownloadInfo& DownloadInfo) {
    TServerPanel* Panel = ServerPanel(ClientNumber);
    if (Panel == nullptr)
        return;
    const TSummaryDownloadInfo& Summary = DownloadInfo.SummaryDownloadInfo;
    // The final record is shown even while the window is dragged: it alone takes the download row away,
    // and no later record would.
    if (Summary.IsFinished) {
        RestorePanel(ClientNumber);
        return;
    }
    // Progress waits while the window moves; the next record after the drag shows where the download is.
    if (FIsDrag || Summary.IsCancelled || Summary.IsPaused)
        return;
    const TServerInfo& Server = FLauncherAPI->Clients().Client(ClientNumber)->ServerInfo();
    Panel->SetProgress(DownloadPercent(Summary));
    Panel->SetNameText(FromUTF8(Server.Name) + QStringLiteral(" (%1/%2)").arg(Summary.FilesDownloaded).arg(Summary.FilesCount));
    Panel->SetInfoText(FromUTF8(DownloadSpeedText(Summary.Speed) + ", " + RemainingTimeText(Summary.RemainingTime)));
}

void TMainForm::PlayFlowEnd(std::int32_t ClientNumber, const PLAY_FLOW_STATUS& Status) {
    bool IsPlay = false;
    // Kept until this handler returns; the flow reports nothing after its end.
    std::unique_ptr<TPlayFlow> Ended;
    if (const auto Found = FFlows.find(ClientNumber); Found != FFlows.end()) {
        IsPlay = Found->second.IsPlay;
        Ended = std::move(Found->second.Flow);
        FFlows.erase(Found);
    }
    RestorePanel(ClientNumber);
    switch (Status.StatusCode) {
    case PLAY_FLOW_STATUS_SUCCESS:
        // A play request waits for the client while "Играть" is disabled, even when the flow that brought the
        // client in line was started from the menu.
        if (IsPlay || (ClientNumber == FSelectedToPlayClientNumber && !FPlayButton->isEnabled()))
            // After the flow's callbacks have returned: the launch blocks this thread while the game starts.
            QMetaObject::invokeMethod(
                this,
                [this, ClientNumber] {
                    if (FLauncherAPI->IsAuthorized() && ServerPanel(ClientNumber) != nullptr)
                        LaunchClient(ClientNumber);
                },
                Qt::QueuedConnection);
        break;
    case PLAY_FLOW_STATUS_BUSY:
        if (!IsPlay)
            ShowErrorMessage(FromUTF8(Status.StatusString));
        break;
    case PLAY_FLOW_STATUS_CANCELLED:
        if (ClientNumber == FSelectedToPlayClientNumber)
            FPlayButton->setEnabled(true);
        break;
    default:
        ShowErrorMessage(FromUTF8(PlayFlowMessage(Status)));
        FPlayButton->setEnabled(true);
        break;
    }
}

void TMainForm::PauseButtonClick(TServerPanel& Panel) {
    TPlayFlow* Flow = FlowOf(Panel.Number());
    if (Flow == nullptr)
        return;
    if (Panel.ResumeState()) {
        Flow->Resume();
        Panel.ShowPauseButton();
        return;
    }
    Flow->Pause();
    Panel.SetInfoText(QStringLiteral("Загрузка приостановлена"));
    Panel.ShowResumeButton();
}

void TMainForm::StopButtonClick(TServerPanel& Panel) {
    if (TPlayFlow* Flow = FlowOf(Panel.Number()))
        Flow->Stop();
    // The final record (cancelled) brings the panel back.
    Panel.SetInfoText(QStringLiteral("Остановка загрузки..."));
    Panel.ShowPauseButton();
    Panel.DisableDownloadButtons();
}

void TMainForm::LaunchClient(std::int32_t ClientNumber) {
    TLaunchFrontEnd FrontEnd;
    FrontEnd.ShowError = [this](const std::string& Text, const std::string&) { ShowErrorMessage(FromUTF8(Text)); };
    FrontEnd.ShowFatalError = [this](const std::string& Text, const std::string& Caption) {
        FMessageBoxes->Show({nullptr, MESSAGE_ICON_ERROR, FromUTF8(Caption), FromUTF8(Text)});
    };
    FrontEnd.ShowTimedError = [this](const std::string& Text, const std::string& Caption) {
        ShowTimedMessage(FromUTF8(Text), FromUTF8(Caption));
    };
    FrontEnd.EnablePlayButton = [this] { FPlayButton->setEnabled(true); };
    FrontEnd.StopTimers = [this] { FHardwareMonitoring->stop(); };
    FrontEnd.HideLauncher = [this] { hide(); };
    FrontEnd.SaveSettings = [this](const std::string& LastServer) {
        FLastServer = FromUTF8(LastServer);
        SaveSettings(FIsAutoLogin, ExternalJava());
    };
    FrontEnd.EndProcess = [this](int ExitCode) { EndProcess(ExitCode); };
    TLaunchChoice Choice;
    Choice.ClientNumber = ClientNumber;
    Choice.RAM = FRAMEdit->text().toInt();
    Choice.JVMPath = ToUTF8(FJVMPathEdit->text());
    Choice.JavaVersion = FJavaVersionEdit->text().toInt();
    RunLaunchProcedure(*FLauncherAPI, Choice, FrontEnd);
}

// ---- The server menu -----------------------------------------------------------------------------------

bool TMainForm::ServersPopupMenuPopup(QMenu* Menu) {
    // Nothing of a client may change while a play request runs.
    if (!FPlayButton->isEnabled()) {
        FIsPopup = false;
        FSkinPreview->SetIsPopup(false);
        return false;
    }
    SelectClient(PopupTag(Menu));
    // The drag that may follow the menu starts afresh, on the figure too.
    FIsPopup = true;
    FSkinPreview->SetIsPopup(true);
    return true;
}

void TMainForm::AddonItemClick(QAction* Item) {
    // The item is checkable: the menu has toggled it already. This copy alone changes.
    const bool Enabled = Item->isChecked();
    Item->setIcon(Enabled ? FAddonChecked : FAddonUnchecked);
    TPlayerSettingsStore(LauncherSettings()).WriteAddon(ToUTF8(PopupTagString(Item)), Enabled);
}

void TMainForm::OpenFolderItemClick(QAction* Item) {
    const std::string Folder = FLauncherAPI->ClientFolderPath(PopupTag(Item));
    if (Folder.empty()) {
        ShowErrorMessage(QStringLiteral("Папка клиента указана неверно: она должна лежать внутри рабочей папки."));
        return;
    }
    CreateDirectoryChain(Folder);
    const QString Address = QUrl::fromLocalFile(FromUTF8(Folder)).toString();
    if (FOptions.OpenAddress)
        FOptions.OpenAddress(Address);
    else
        QDesktopServices::openUrl(QUrl(Address));
}

void TMainForm::UpdateClientItemClick(QAction* Item) {
    ValidateClient(PopupTag(Item), false);
}

void TMainForm::DeleteClientItemClick(QAction* Item) {
    const std::int32_t ClientNumber = PopupTag(Item);
    if (!AskQuestion(QStringLiteral("Вы действительно хотите стереть все файлы из папки с клиентом?"), true))
        return;
    const ERASE_CLIENT_STATUS Status = FLauncherAPI->EraseClient(ClientNumber);
    if (Status.StatusCode != ERASE_CLIENT_SUCCESS)
        ShowErrorMessage(FromUTF8(Status.StatusString));
}
