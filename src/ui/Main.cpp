/*
 * Builds the launcher's frameless window entirely in code and ties it to the core behind
 * FLauncherAPI. The constructor creates the widgets first; FormCreate then fills them with the
 * stored settings, creates the core and may log in at once. A login runs from AuthButtonClick
 * through OnAuth to OnSuccessfulAuth, which prepares the game page, and DeauthLabelClick takes
 * that down again. The line edits themselves hold the player's settings: saving and logging in
 * both read their current text. Handlers that touch the core rely on FormCreate having run, except
 * those that test the pointer.
 */
#include "ui/Main.h"

#include "core/LauncherAPI.h"
#include "core/LauncherSettings.h"
#include "core/PlayerSettings.h"
#include "core/LaunchProcedure.h"
#include "transport/Encryption.h"
#include "ui/ApplicationFonts.h"
#include "ui/Compositing.h"
#include "ui/FrameShadow.h"
#include "ui/GlowImage.h"
#include "ui/HardwareMonitorPanel.h"
#include "ui/LinkLabel.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"
#include "ui/SkinMenu.h"
#include "ui/SkinPreview.h"
#include "ui/PopupManager.h"
#include "ui/ServerPanel.h"
#include "util/FileAPI.h"
#include "util/SystemInfo.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

// The core works with std::string in UTF-8 and the widgets with QString; text crosses between them
// through this function and the next.
QString FromUTF8(const std::string& Text) {
    return QString::fromStdString(Text);
}

std::string ToUTF8(const QString& Text) {
    return Text.toStdString();
}

// The palette of the window.
const QColor WhiteText(0xFF, 0xFF, 0xFF);
const QColor DarkGreyText(0xA9, 0xA9, 0xA9); // the log-out link at rest
// Time for the whole way between grey and white. TLinkLabel scales it by the colour distance left,
// so a pointer that leaves at the halfway point gets about 75 ms for the way back.
constexpr int DeauthAnimationMs = 150;

// Everything below MainFormLayout; scoped there so that message boxes keep the desktop's look. ".QLabel"
// leaves out the links, which colour themselves (a style sheet colour would win over their animation).
const char* const LayoutStyle = R"(
QLineEdit {
    background: #141923; border: 1px solid #2c3446; border-radius: 6px; color: #ffffff;
    padding: 0 10px; selection-background-color: #2f9e93;
}
QLineEdit:hover { border-color: #3a4560; }
QLineEdit:focus { border-color: #3cc2b2; }
QLineEdit:disabled { color: #7f889b; background: #121620; border-color: #232a38; }
QPushButton {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3cc2b2, stop:1 #28998c);
    border: none; border-radius: 6px; color: #ffffff;
}
QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4bd3c2, stop:1 #30a99b); }
QPushButton:pressed { background: #24897e; }
QPushButton:disabled { background: #283040; color: #8a93a6; }
QPushButton#BackButton { background: transparent; border: 1px solid #3a4560; }
QPushButton#BackButton:hover { border-color: #3cc2b2; background: rgba(60, 194, 178, 0.10); }
QPushButton#BackButton:pressed { background: rgba(60, 194, 178, 0.20); }
QCheckBox { color: #ffffff; spacing: 8px; }
QCheckBox:disabled { color: #7f889b; }
QCheckBox::indicator {
    width: 14px; height: 14px; border: 1px solid #3a4560; border-radius: 4px; background: #141923;
}
QCheckBox::indicator:hover { border-color: #3cc2b2; }
QCheckBox::indicator:checked { background: #3cc2b2; border-color: #3cc2b2; image: url(:/ui/check.png); }
QCheckBox::indicator:checked:disabled { background: #2b5f5a; border-color: #2b5f5a; }
QScrollArea#ScrollBox {
    background: rgba(10, 13, 19, 0.45); border: 1px solid #232a38; border-radius: 8px;
}
QWidget#ScrollBoxContent { background: transparent; }
QMenu {
    background: #161c27; border: 1px solid #2c3446; color: #ffffff; padding: 4px;
    font-family: "Calibri"; font-size: 15px;
}
QMenu::item { padding: 6px 18px 6px 10px; border-radius: 4px; background: transparent; }
QMenu::item:selected { background: rgba(60, 194, 178, 0.22); }
QMenu::icon { padding-left: 8px; }
QMenu::indicator { width: 0; height: 0; }
QMenu::separator { height: 1px; background: #2c3446; margin: 4px 6px; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 0; }
QScrollBar::handle:vertical { background: #364055; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QWidget#SkinPanel { background: rgba(10, 13, 19, 0.45); border: 1px solid #232a38; border-radius: 8px; }
.QLabel { color: #ffffff; }
)";

// Makes a label owned by its parent and placed in the parent's coordinates; no layout manager
// moves it later. Being an exact QLabel, it matches the ".QLabel" rule and turns white unless it
// gets a style sheet of its own.
QLabel* NewLabel(const QString& Text, const QFont& Font, QWidget* Parent, const QRect& Geometry,
                 Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* Label = new QLabel(Text, Parent);
    Label->setFont(Font);
    Label->setGeometry(Geometry);
    Label->setAlignment(Alignment);
    return Label;
}

// Name becomes the object name. Border, padding and colours come from LayoutStyle, so the font is
// the one visual property set here.
QLineEdit* NewEdit(const QString& Name, const QFont& Font, QWidget* Parent, const QRect& Geometry) {
    auto* Edit = new QLineEdit(Parent);
    Edit->setObjectName(Name);
    Edit->setFont(Font);
    Edit->setGeometry(Geometry);
    return Edit;
}

// Name is also what the style sheet selects by: the "#BackButton" rules apply because that button
// is created under exactly this name.
QPushButton* NewButton(const QString& Name, const QString& Text, const QFont& Font, QWidget* Parent, const QRect& Geometry) {
    auto* Button = new QPushButton(Text, Parent);
    Button->setObjectName(Name);
    Button->setFont(Font);
    Button->setGeometry(Geometry);
    Button->setCursor(Qt::PointingHandCursor);
    // Enter belongs to the window (FormKeyDown), never to a focused button.
    Button->setFocusPolicy(Qt::NoFocus);
    Button->setAutoDefault(false);
    return Button;
}

} // namespace

// The message boxes are chosen before anything else, because FormCreate may start a login whose
// callbacks show messages. BuildWindow must precede FormCreate, which writes into the widgets.
TMainForm::TMainForm(TMainFormOptions Options, QWidget* Parent) : QWidget(Parent), FOptions(std::move(Options)) {
    // A message box object from the options stays the caller's and has to live as long as the
    // form. Otherwise FOwnMessageBoxes owns one, and FMessageBoxes is the plain pointer used in
    // either case.
    if (FOptions.MessageBoxes) {
        FMessageBoxes = FOptions.MessageBoxes;
    } else {
        FOwnMessageBoxes = std::make_unique<TQtMessageBoxes>();
        FMessageBoxes = FOwnMessageBoxes.get();
    }
    BuildWindow();
    FormCreate();
}

// Defined here, where the types held by the unique_ptr members are complete, as deleting them
// requires.
TMainForm::~TMainForm() = default;

// ---- Building the window --------------------------------------------------------------------------------

void TMainForm::BuildWindow() {
    // The project's name, as its release calls it (the taskbar and the window list show it).
    setWindowTitle(FromUTF8(LauncherSettings().ProjectName));
    setWindowIcon(PictureIcon(QStringLiteral("app-icon")));
    // Without a system frame there is no title bar: minimizing, closing and dragging are done by
    // the header's images and eventFilter.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The window is larger than its content by the margin on every side; paintEvent draws the
    // shadow into that border.
    setFixedSize(LayoutWidth + 2 * ShadowMargin, LayoutHeight + 2 * ShadowMargin);
    // Without compositing the shadow would show as a black frame: the window is opaque and cut to its
    // content instead (a translucent window on Windows is a layered one, which ignores its region).
    if (DesktopComposites())
        setAttribute(Qt::WA_TranslucentBackground);
    else
        setMask(WindowContentMask(size(), QRect(ShadowMargin, ShadowMargin, LayoutWidth, LayoutHeight)));

    // Shifted by the margin, so the coordinates of pages and header count from the corner of the
    // content, not from that of the window.
    FMainFormLayout = new QWidget(this);
    FMainFormLayout->setObjectName(QStringLiteral("MainFormLayout"));
    FMainFormLayout->setGeometry(ShadowMargin, ShadowMargin, LayoutWidth, LayoutHeight);
    FMainFormLayout->setStyleSheet(QString::fromUtf8(LayoutStyle));

    FMainTabControl = new QStackedWidget(FMainFormLayout);
    FMainTabControl->setObjectName(QStringLiteral("MainTabControl"));
    FMainTabControl->setGeometry(0, 0, LayoutWidth, LayoutHeight);
    // The order of adding gives each page its index, and SwitchTab and CurrentPage compare indexes
    // with AUTH_PAGE, GAME_PAGE and SETTINGS_PAGE. A page inserted in between would shift those
    // after it.
    FAuthTab = BuildAuthPage();
    FMainTabControl->addWidget(FAuthTab);
    FMainTabControl->addWidget(BuildGamePage());
    FMainTabControl->addWidget(BuildSettingsPage());

    // The header lies over the top edge of the pages.
    BuildHeader(FMainFormLayout);

    // Only set up here; FormCreate starts it.
    FHardwareMonitoring = new QTimer(this);
    FHardwareMonitoring->setObjectName(QStringLiteral("HardwareMonitoring"));
    FHardwareMonitoring->setInterval(HardwareMonitoringInterval);
    connect(FHardwareMonitoring, &QTimer::timeout, this, [this] { HardwareMonitoringTimer(); });
}

// Siblings stack in the order of their creation, so this has to run after the stacked widget
// exists, or the pages would cover the header and take its clicks.
void TMainForm::BuildHeader(QWidget* Layout) {
    auto* Header = new QWidget(Layout);
    Header->setObjectName(QStringLiteral("HeaderLayout"));
    Header->setGeometry((LayoutWidth - 540) / 2, 0, 540, 58);

    FHeaderImage = new TGlowImage(QStringLiteral("header"), false, Header);
    FHeaderImage->setObjectName(QStringLiteral("HeaderImage"));
    FHeaderImage->setGeometry(0, 0, 540, 42);
    // Sends the strip's mouse events through eventFilter, which makes it the handle for dragging
    // the window. The icons are created later and lie above it, so a press on one of them starts
    // no drag.
    FHeaderImage->installEventFilter(this);

    auto* SmallLogo = new TGlowImage(QStringLiteral("logo"), false, Header);
    SmallLogo->setObjectName(QStringLiteral("SmallLogoImage"));
    SmallLogo->setGeometry(12, 9, 24, 24);
    SmallLogo->hide();

    FDeauthLabel = new TLinkLabel(QStringLiteral("Выйти из аккаунта"), DarkGreyText, Header);
    FDeauthLabel->setObjectName(QStringLiteral("DeauthLabel"));
    FDeauthLabel->setFont(UIFont(CalibriFamily, 14));
    FDeauthLabel->setGeometry(18, 0, 150, 40);
    // The link animates only because of this call; FRegLabel goes without it and keeps a single
    // colour.
    FDeauthLabel->SetHoverColor(WhiteText, DeauthAnimationMs);
    connect(FDeauthLabel, &TLinkLabel::Clicked, this, [this] { DeauthLabelClick(); });

    // Makes one clickable icon of the header. Click is a pointer to a member function and is
    // captured by value, since the connection outlives this call. The icons are 20 wide and stand
    // 30 apart: 448, 478 and 508, which leaves gaps of 10 and ends 12 short of the right edge at
    // 540.
    auto NewHeaderImage = [Header, this](const char* Name, const char* Resource, int X, void (TMainForm::*Click)()) {
        auto* Image = new TGlowImage(QString::fromLatin1(Resource), true, Header);
        Image->setObjectName(QString::fromLatin1(Name));
        Image->setGeometry(X, 10, 20, 20);
        Image->setCursor(Qt::PointingHandCursor);
        connect(Image, &TGlowImage::Clicked, this, [this, Click] { (this->*Click)(); });
        return Image;
    };
    FHideImage = NewHeaderImage("HideImage", "minimize", 448, &TMainForm::HideImageClick);
    FSettingsImage = NewHeaderImage("SettingsImage", "settings", 478, &TMainForm::SettingsImageClick);
    FCloseImage = NewHeaderImage("CloseImage", "close", 508, &TMainForm::CloseImageClick);
}

// The page is created without a parent; adding it to FMainTabControl gives it one, which then owns
// it. The same holds for the other two pages.
QWidget* TMainForm::BuildAuthPage() {
    auto* Page = new QWidget;
    Page->setObjectName(QStringLiteral("AuthTab"));

    // The big logo: the mark over the project's name. A click does nothing.
    auto* Logo = new QWidget(Page);
    Logo->setObjectName(QStringLiteral("BigLogoImage"));
    Logo->setGeometry(150, 84, 301, 134);
    auto* Mark = new TGlowImage(QStringLiteral("logo"), false, Logo);
    // Centred with whole numbers: (301 - 72) / 2 gives 114, so the right side is one pixel wider
    // than the left.
    Mark->setGeometry((301 - 72) / 2, 4, 72, 72);
    QFont Title = UIFont(RalewayFamily, 30);
    Title.setLetterSpacing(QFont::AbsoluteSpacing, 9);
    NewLabel(QStringLiteral("QUARNEL"), Title, Logo, QRect(0, 80, 301, 36), Qt::AlignCenter);
    QFont Subtitle = UIFont(CalibriLightFamily, 12);
    Subtitle.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    auto* Project = NewLabel(QStringLiteral("PROJECT"), Subtitle, Logo, QRect(0, 114, 301, 18), Qt::AlignCenter);
    // The label's own style sheet takes precedence over the white that LayoutStyle gives to plain
    // labels.
    Project->setStyleSheet(QStringLiteral("color: #8e98ad;"));

    const QFont EditFont = UIFont(CalibriFamily, 16);
    FLoginEdit = NewEdit(QStringLiteral("LoginEdit"), EditFont, Page, QRect(160, 236, 281, 38));
    FLoginEdit->addAction(PictureIcon(QStringLiteral("user")), QLineEdit::LeadingPosition);
    FPasswordEdit = NewEdit(QStringLiteral("PasswordEdit"), EditFont, Page, QRect(160, 284, 281, 38));
    FPasswordEdit->setEchoMode(QLineEdit::Password);
    FPasswordEdit->addAction(PictureIcon(QStringLiteral("lock")), QLineEdit::LeadingPosition);

    FAutoLoginCheckbox = new QCheckBox(QStringLiteral("Автоматический вход"), Page);
    FAutoLoginCheckbox->setObjectName(QStringLiteral("AutoLoginCheckbox"));
    FAutoLoginCheckbox->setFont(UIFont(CalibriFamily, 14));
    FAutoLoginCheckbox->setGeometry(161, 332, 170, 22);
    FAutoLoginCheckbox->setCursor(Qt::PointingHandCursor);
    // Like the buttons, the box takes no focus, so a click on it leaves the cursor in the edit
    // where the player was typing.
    FAutoLoginCheckbox->setFocusPolicy(Qt::NoFocus);

    FRegLabel = new TLinkLabel(QStringLiteral("Регистрация"), WhiteText, Page);
    FRegLabel->setObjectName(QStringLiteral("RegLabel"));
    FRegLabel->setFont(UIFont(CalibriFamily, 14));
    // Ends at 331 + 110 = 441, the right edge of the edits above (160 + 281). With the text
    // aligned right, it stays flush with them when RegLabelClick changes the wording.
    FRegLabel->setGeometry(331, 332, 110, 22);
    FRegLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(FRegLabel, &TLinkLabel::Clicked, this, [this] { RegLabelClick(); });

    FAuthButton = NewButton(QStringLiteral("AuthButton"), QStringLiteral("Войти"), UIFont(CalibriFamily, 16), Page,
                            QRect(160, 370, 281, 40));
    connect(FAuthButton, &QPushButton::clicked, this, [this] { AuthButtonClick(); });
    return Page;
}

// Builds the page with an empty server list and an empty figure. OnSuccessfulAuth fills both, and
// DeauthLabelClick empties them.
QWidget* TMainForm::BuildGamePage() {
    auto* Page = new QWidget;
    Page->setObjectName(QStringLiteral("GameTab"));

    // The server list: one panel per server in a vertical scroll box.
    FScrollBox = new QScrollArea(Page);
    FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    FScrollBox->setGeometry(24, 70, 333, 360);
    FScrollBox->setFocusPolicy(Qt::NoFocus);
    FScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area leaves the size of its content alone, so code that adds or removes panels
    // must also resize FScrollBoxContent, or the scroll range will not fit.
    FScrollBox->setWidgetResizable(false);
    // The division binds first: one step is the gap plus 34 pixels, not half of the sum.
    FScrollBox->verticalScrollBar()->setSingleStep(TServerPanel::VerticalGap + 68 / 2);
    FScrollBoxContent = new QWidget;
    FScrollBoxContent->setObjectName(QStringLiteral("ScrollBoxContent"));
    // The scroll area takes ownership of the content widget.
    FScrollBox->setWidget(FScrollBoxContent);
    FAddonChecked = PictureIcon(QStringLiteral("addon-checked"));
    FAddonUnchecked = PictureIcon(QStringLiteral("addon-unchecked"));

    FPlayButton = NewButton(QStringLiteral("PlayButton"), QStringLiteral("Играть"), UIFont(CalibriFamily, 18), Page,
                            QRect(24, 440, 333, 40));
    connect(FPlayButton, &QPushButton::clicked, this, [this] { PlayButtonClick(); });

    // The player's figure in the middle of its panel; it shows nothing until a login draws the skin.
    auto* SkinPanel = new QWidget(Page);
    SkinPanel->setObjectName(QStringLiteral("SkinPanel"));
    // Makes Qt paint the "#SkinPanel" background and border of the style sheet on this plain
    // QWidget.
    SkinPanel->setAttribute(Qt::WA_StyledBackground);
    SkinPanel->setGeometry(373, 70, 204, 410);
    FSkinPreview = new TSkinPreview(SkinPanel);
    FSkinPreview->setObjectName(QStringLiteral("Viewport3D"));
    // Centred from the panel's current size, so the panel's geometry has to be set before this.
    FSkinPreview->setGeometry((SkinPanel->width() - TSkinPreview::ViewportWidth) / 2,
                              (SkinPanel->height() - TSkinPreview::ViewportHeight) / 2, TSkinPreview::ViewportWidth,
                              TSkinPreview::ViewportHeight);
    return Page;
}

// Builds the fields that LoadSettings fills and SaveSettings reads. The two Java fields are locked
// or opened later, by OnSuccessfulAuth, depending on whose Java is used.
QWidget* TMainForm::BuildSettingsPage() {
    auto* Page = new QWidget;
    Page->setObjectName(QStringLiteral("SettingsTab"));
    const QFont LabelFont = UIFont(CalibriLightFamily, 14);
    const QFont EditFont = UIFont(CalibriFamily, 14);

    NewLabel(QStringLiteral("Путь к рабочей папке:"), LabelFont, Page, QRect(40, 70, 521, 22));
    FWorkingFolderEdit = NewEdit(QStringLiteral("WorkingFolderEdit"), EditFont, Page, QRect(40, 94, 521, 32));
    // The signal fires on each change, whether typed or set by code, and so also while
    // LoadSettings fills the field.
    connect(FWorkingFolderEdit, &QLineEdit::textChanged, this, [this] { WorkingFolderEditChangeTracking(); });

    NewLabel(QStringLiteral("Путь к jvm.dll:"), LabelFont, Page, QRect(40, 136, 521, 22));
    FJVMPathEdit = NewEdit(QStringLiteral("JVMPathEdit"), EditFont, Page, QRect(40, 160, 521, 32));

    // One validator serves both number fields and belongs to the form. Its pattern also matches
    // the empty text, so code that reads these fields must be ready for no number at all.
    auto* Digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    NewLabel(QStringLiteral("RAM:"), LabelFont, Page, QRect(40, 206, 44, 32));
    FRAMEdit = NewEdit(QStringLiteral("RAMEdit"), EditFont, Page, QRect(84, 206, 110, 32));
    FRAMEdit->setText(QStringLiteral("1024")); // the default the settings store falls back to
    FRAMEdit->setAlignment(Qt::AlignCenter);
    FRAMEdit->setValidator(Digits);
    NewLabel(QStringLiteral("Версия Java:"), LabelFont, Page, QRect(232, 206, 86, 32));
    FJavaVersionEdit = NewEdit(QStringLiteral("JavaVersionEdit"), EditFont, Page, QRect(320, 206, 80, 32));
    FJavaVersionEdit->setAlignment(Qt::AlignCenter);
    FJavaVersionEdit->setValidator(Digits);

    FHardwareMonitorPanel = new THardwareMonitorPanel(Page);
    FHardwareMonitorPanel->setGeometry(115, 252, THardwareMonitorPanel::PanelWidth, THardwareMonitorPanel::PanelHeight);

    FBackButton = NewButton(QStringLiteral("BackButton"), QStringLiteral("Назад"), UIFont(RalewayFamily, 16), Page,
                            QRect((LayoutWidth - 160) / 2, 436, 160, 40));
    connect(FBackButton, &QPushButton::clicked, this, [this] { BackButtonClick(); });
    return Page;
}

// ---- Start ----------------------------------------------------------------------------------------------

void TMainForm::FormCreate() {
    // Left behind by a self-update: the launcher's previous file beside the running one. Only that file: a
    // desktop starts the launcher in the player's home folder, where other "*.old" files are the player's.
    const std::string OwnPath = FOptions.LauncherOwnPath.empty() ? GetExecutablePath() : FOptions.LauncherOwnPath;
    // With no known path the name would shrink to a bare ".old" in the current folder, which might
    // be a file of the player's.
    if (!OwnPath.empty())
        DeleteFileByName(OwnPath + ".old");

    // The monitor panel took its first processor-times sample when it was built.
    FHardwareMonitoring->start();
    // Numbers the window formats use a point.
    QLocale::setDefault(QLocale::c());

    FDeauthLabel->hide();
    FIsRegPanel = false;
    SwitchTab(AUTH_PAGE);

    // Has to run before FLauncherAPI is created. The core takes its working folder from the filled
    // edit, and WorkingFolderEditChangeTracking, set off by that filling, returns early while the
    // pointer is null instead of saving the settings in the middle of loading them.
    LoadSettings();
    // A preset login replaces the stored pair as a whole: the password is overwritten even when
    // the preset one is empty. A preset password without a login is ignored.
    if (!FOptions.PresetLogin.empty()) {
        FLoginEdit->setText(FromUTF8(FOptions.PresetLogin));
        FPasswordEdit->setText(FromUTF8(FOptions.PresetPassword));
    }

    const TLauncherSettings& Settings = LauncherSettings();
    FLauncherAPI = std::make_unique<TLauncherAPI>(ToUTF8(FWorkingFolderEdit->text()), Settings.ApiBaseAddress,
                                                  Settings.DataBaseAddress, FOptions.LauncherOwnPath);
    FLauncherAPI->SetEncryptionKey(ServerEncryptionKey());
    FLauncherAPI->LauncherInfo().SetLauncherVersion(Settings.LauncherBuildVersion);
    // With a replaced EndProcess, an exit asked for by the core takes the same route as the form's
    // own exits, with code 0 and without regard to the process information.
    if (FOptions.EndProcess)
        FLauncherAPI->LauncherInfo().SetExitProcedure([this](const TProcessInfo&) { EndProcess(0); });

    // The menu reaches the form through callbacks, so it gets the password and the button's state
    // as they are at the moment of use, not as they were at start. The callbacks capture the form
    // and must not be called after it is gone.
    TSkinMenuOptions SkinMenuOptions;
    SkinMenuOptions.CanOpen = [this] { return FPlayButton->isEnabled(); };
    SkinMenuOptions.Password = [this] { return FPasswordEdit->text(); };
    SkinMenuOptions.ShowError = [this](const QString& Text) { ShowErrorMessage(Text); };
    SkinMenuOptions.ShowSuccess = [this](const QString& Text) { ShowSuccessMessage(Text); };
    SkinMenuOptions.OpenFile = FOptions.OpenFile;
    SkinMenuOptions.SaveFile = FOptions.SaveFile;
    // The preview and the core are passed by dereferencing their pointers, so both must exist by
    // now.
    FSkinMenu = std::make_unique<TSkinMenu>(*FSkinPreview, *FLauncherAPI, std::move(SkinMenuOptions));

    // Comes last because the login uses FLauncherAPI and reads the edits, including a preset login
    // that has just replaced the stored one.
    if (FIsAutoLogin)
        AuthButtonClick();
}

// Hands the store the login and RAM the edits show now, then puts whatever comes back into the
// widgets. At start the RAM handed over is the "1024" set by BuildSettingsPage, so that text must
// be in place first.
void TMainForm::LoadSettings() {
    TPlayerSettings Current;
    Current.Login = ToUTF8(FLoginEdit->text());
    Current.RAM = ToUTF8(FRAMEdit->text());
    const TPlayerSettings Loaded = TPlayerSettingsStore(LauncherSettings()).Load(Current);
    FLoginEdit->setText(FromUTF8(Loaded.Login));
    FPasswordEdit->setText(FromUTF8(Loaded.Password));
    FRAMEdit->setText(FromUTF8(Loaded.RAM));
    FJavaVersionEdit->setText(FromUTF8(Loaded.JavaVersion));
    FJVMPathEdit->setText(FromUTF8(Loaded.JVMPath));
    // Remembered for the end of FormCreate, which decides by it whether to log in without a click.
    FIsAutoLogin = Loaded.AutoLogin;
    FWorkingFolderEdit->setText(FromUTF8(Loaded.WorkingFolder));
    FLastServer = FromUTF8(Loaded.LastServer);
    FAutoLoginCheckbox->setChecked(FIsAutoLogin);
}

// Collects the settings from the widgets, so what is shown is what goes to the store. Callers pass
// ExternalJava() as SaveJava: when the Java comes from the back end, the two Java fields show its
// values and not a choice of the player.
void TMainForm::SaveSettings(bool SavePassword, bool SaveJava) {
    TPlayerSettings Settings;
    Settings.Login = ToUTF8(FLoginEdit->text());
    Settings.Password = ToUTF8(FPasswordEdit->text());
    Settings.JavaVersion = ToUTF8(FJavaVersionEdit->text());
    Settings.JVMPath = ToUTF8(FJVMPathEdit->text());
    Settings.RAM = ToUTF8(FRAMEdit->text());
    // One flag stands for both: automatic login is on exactly when the password is to be saved.
    Settings.AutoLogin = SavePassword;
    Settings.WorkingFolder = ToUTF8(FWorkingFolderEdit->text());
    Settings.LastServer = ToUTF8(FLastServer);
    TPlayerSettingsStore(LauncherSettings()).Save(Settings, SavePassword, SaveJava);
}

// ---- Window services ------------------------------------------------------------------------------------

void TMainForm::ShowErrorMessage(const QString& Text) {
    FMessageBoxes->Show({this, MESSAGE_ICON_ERROR, ErrorCaption, Text});
}

void TMainForm::ShowSuccessMessage(const QString& Text) {
    FMessageBoxes->Show({this, MESSAGE_ICON_INFORMATION, SuccessCaption, Text});
}

// Shows a box without an owner window and then ends the process, unlike ShowNullSuccessMessage,
// which returns to its caller. With a replaced EndProcess this one can return too.
void TMainForm::ShowNullErrorMessage(const QString& Text) {
    FMessageBoxes->Show({nullptr, MESSAGE_ICON_ERROR, ErrorCaption, Text});
    EndProcess(0);
}

void TMainForm::ShowNullSuccessMessage(const QString& Text) {
    FMessageBoxes->Show({nullptr, MESSAGE_ICON_INFORMATION, SuccessCaption, Text});
}

// Returns the answer of Show; OnSuccessfulAuth takes true as consent. Destructive leaves text and
// icon as they are and is just handed on as DefaultNo.
bool TMainForm::AskQuestion(const QString& Text, bool Destructive) {
    TMessageBox Question{this, MESSAGE_ICON_QUESTION, QuestionCaption, Text, true};
    Question.DefaultNo = Destructive;
    return FMessageBoxes->Show(Question);
}

// Has no owner window and passes TimedMessageMs along with the text. Despite the error icon it
// does not end the process.
void TMainForm::ShowTimedMessage(const QString& Text, const QString& Caption) {
    FMessageBoxes->Show({nullptr, MESSAGE_ICON_ERROR, Caption, Text, false, TimedMessageMs});
}

// A replacement from the options may return, so code after a call must still be correct:
// OnSuccessfulAuth, for one, returns false after it. Without a replacement the call does not come
// back.
void TMainForm::EndProcess(int ExitCode) {
    if (FOptions.EndProcess) {
        FOptions.EndProcess(ExitCode);
        return;
    }
    // _Exit runs no destructors and no exit handlers, and it need not write out buffered output,
    // so the C streams are flushed first.
    std::fflush(nullptr);
    std::_Exit(ExitCode);
}

int TMainForm::CurrentPage() const {
    return FMainTabControl->currentIndex();
}

// With updates off, hiding the old page and showing the new one reach the screen as a single
// repaint.
void TMainForm::SwitchTab(int Index) {
    FMainTabControl->setUpdatesEnabled(false);
    FMainTabControl->setCurrentIndex(Index);
    FMainTabControl->setUpdatesEnabled(true);
}

// True when the Java is the player's own choice, which makes the two Java fields editable. It
// answers false while FLauncherAPI does not exist yet, so it can be called at any point of the
// start.
bool TMainForm::ExternalJava() {
    return FLauncherAPI && FLauncherAPI->JavaInfo().ExternalJava();
}

// ---- The login page -------------------------------------------------------------------------------------

void TMainForm::RegLabelClick() {
    const std::string& Address = LauncherSettings().RegistrationPageAddress;
    if (!Address.empty()) {
        if (FOptions.OpenAddress)
            FOptions.OpenAddress(FromUTF8(Address));
        else
            QDesktopServices::openUrl(QUrl(FromUTF8(Address)));
        // Returns before the switch below, so opening the registration page leaves the form in
        // login mode and its button keeps logging in.
        return;
    }
    // Without a registration page the page itself switches into registration and back. "Войти" only
    // stands on the button until the first switch.
    FIsRegPanel = !FIsRegPanel;
    // The button names what it will do in the current mode, the link names the other mode, so the
    // two texts always change together.
    if (FIsRegPanel) {
        FAuthButton->setText(QStringLiteral("Зарегистрироваться"));
        FRegLabel->setText(QStringLiteral("Авторизация"));
    } else {
        FAuthButton->setText(QStringLiteral("Авторизоваться"));
        FRegLabel->setText(QStringLiteral("Регистрация"));
    }
}

// Locks or unlocks the login page as a whole around a request. This also prevents a second
// request: keyPressEvent asks whether the button is enabled, and a disabled TLinkLabel emits no
// click, so the mode cannot change meanwhile either.
void TMainForm::SetAuthControlsEnabled(bool Enabled) {
    FAuthTab->setUpdatesEnabled(false);
    // The casts give the braced list a single element type; from four different pointer types the
    // loop could not deduce one.
    for (QWidget* Control :
         {static_cast<QWidget*>(FLoginEdit), static_cast<QWidget*>(FPasswordEdit), static_cast<QWidget*>(FAuthButton),
          static_cast<QWidget*>(FAutoLoginCheckbox), static_cast<QWidget*>(FRegLabel)})
        Control->setEnabled(Enabled);
    FAuthTab->setUpdatesEnabled(true);
    FAuthTab->update();
}

// Sends the fields as a registration or a login, depending on FIsRegPanel. Since they are locked
// before being read and unlocked in OnAuth or OnReg, the text that OnSuccessfulAuth saves is still
// the text that was sent.
void TMainForm::AuthButtonClick() {
    SetAuthControlsEnabled(false);
    const std::string Login = ToUTF8(FLoginEdit->text());
    const std::string Password = ToUTF8(FPasswordEdit->text());
    if (FIsRegPanel)
        FLauncherAPI->RegisterPlayer(Login, Password, true, [this](const REG_STATUS& Status) { OnReg(Status); });
    else
        FLauncherAPI->Authorize(Login, Password, true, [this](const AUTH_STATUS& Status) { OnAuth(Status); });
}

void TMainForm::OnAuth(const AUTH_STATUS& Status) {
    // Unlocked before the result is looked at, so the page is usable again after a failure as well
    // as after a later log-out.
    SetAuthControlsEnabled(true);
    if (Status.StatusCode != AUTH_STATUS_SUCCESS) {
        // A code of 3 with the text "Busy" shows as "[3] Busy". The text is appended after arg()
        // has run, so a "%1" inside it stays untouched.
        ShowErrorMessage(QStringLiteral("[%1] ").arg(static_cast<int>(Status.StatusCode)) + FromUTF8(Status.StatusString));
        return;
    }
    // False means that the launcher is outdated and the process is about to end; the login page
    // then stays in front.
    if (OnSuccessfulAuth())
        SwitchTab(GAME_PAGE);
}

// On success it calls RegLabelClick, which is a toggle. That leads back to login mode because the
// link was locked during the request, so the form is still in registration mode here. A failure
// keeps the mode and the fields for another try.
void TMainForm::OnReg(const REG_STATUS& Status) {
    SetAuthControlsEnabled(true);
    if (Status.StatusCode != REG_STATUS_SUCCESS) {
        ShowErrorMessage(QStringLiteral("[%1] ").arg(static_cast<int>(Status.StatusCode)) + FromUTF8(Status.StatusString));
        return;
    }
    ShowSuccessMessage(QStringLiteral("Успешная регистрация!"));
    // Back to the login mode; the player logs in with the same fields.
    RegLabelClick();
}

// Checks the launcher's own version, then sets up everything the game page shows. It returns true
// only when the page is ready; each path through an outdated launcher returns false, even if
// EndProcess came back.
bool TMainForm::OnSuccessfulAuth() {
    FIsAutoLogin = FAutoLoginCheckbox->isChecked();
    // Saved ahead of the version check, so the login is kept even when an update ends this process
    // below.
    SaveSettings(FIsAutoLogin, ExternalJava());

    TLauncherInfo& Launcher = FLauncherAPI->LauncherInfo();
    if (!Launcher.IsLauncherValid(false)) {
        // Tested before the question, so the player is not asked to agree to an update that could
        // not be written.
        if (!Launcher.CanReplaceOwnFile()) {
            ShowErrorMessage(FromUTF8(ReadOnlyLauncherAdvice()));
            EndProcess(0);
            return false;
        }
        if (!AskQuestion(QStringLiteral("Требуется обновление лаунчера! Обновить сейчас?"))) {
            ShowErrorMessage(QStringLiteral("Обновите лаунчер для продолжения!"));
            EndProcess(0);
            return false;
        }
        // On success the new launcher has started and this process has ended.
        if (!Launcher.UpdateLauncher()) {
            ShowErrorMessage(QStringLiteral("Не получилось обновить лаунчер!\r\nПопробуйте снова через несколько минут или "
                                            "скачайте новый лаунчер вручную."));
            EndProcess(0);
        }
        // Reached after a successful update, and after a failed one if a replaced EndProcess
        // returned. In neither case may the outdated launcher go on to the game page.
        return false;
    }

    // -1 stands for no selection. The numbers of an earlier login would refer to a list that no
    // longer exists.
    FSelectedClientNumber = -1;
    FSelectedToPlayClientNumber = -1;
    // Updates stay off until the list, the figure and the Java fields are done, so the player sees
    // one change instead of several. A return added in between would leave the window frozen.
    FMainFormLayout->setUpdatesEnabled(false);
    FDeauthLabel->show();
    BuildServerList();

    // The figure in its start pose, dressed in the player's skin and cloak.
    FSkinPreview->ResetPose();
    FSkinPreview->DrawSkin(FLauncherAPI->UserInfo().SkinBitmap());
    FSkinPreview->DrawCloak(FLauncherAPI->UserInfo().CloakBitmap());

    // With the back end's own Java the two Java fields show it and cannot be changed.
    TJavaInfo& Java = FLauncherAPI->JavaInfo();
    const bool External = Java.ExternalJava();
    if (!External) {
        const TJavaParameters& Parameters = Java.JavaParameters();
        // Shown for information: the path is worked out from the working folder and the back end's
        // parameters, and WorkingFolderEditChangeTracking works it out again when the folder
        // changes.
        FJVMPathEdit->setText(FromUTF8(
            JVMLibraryPath(false, FLauncherAPI->LocalWorkingFolder(), Parameters.JavaFolder, Parameters.JVMPath)));
        FJavaVersionEdit->setText(QString::number(Parameters.JavaVersion));
    }
    FJVMPathEdit->setEnabled(External);
    FJavaVersionEdit->setEnabled(External);
    FMainFormLayout->setUpdatesEnabled(true);
    FMainFormLayout->update();

    // Started last, because each result comes with a server index and BuildServerList must have
    // run before one can be shown.
    FLauncherAPI->StartMonitoring(LauncherSettings().MonitoringInterval,
                                  [this](int Index, const TMonitoringInfo& Info) { ShowMonitoringResult(Index, Info); });
    return true;
}

// Takes down what OnSuccessfulAuth set up, in an order that stops running work before removing
// what it reports to. The login and password fields keep their text.
void TMainForm::DeauthLabelClick() {
    FIsAutoLogin = false;
    FAutoLoginCheckbox->setChecked(false);
    // Saved with the password flag off, which also turns off automatic login, so the next start
    // waits on the login page.
    SaveSettings(false, ExternalJava());

    FMainFormLayout->setUpdatesEnabled(false);
    // The flows go first: they stop their downloads and report nothing more.
    FFlows.clear();
    FSkinPreview->ClearTextures();
    // Returns once every client's downloads have stopped and its monitoring has ended.
    FLauncherAPI->Deauthorize();
    // Only after Deauthorize: until the monitoring has ended, a result could still arrive for one
    // of these panels.
    ClearServerList();
    FSelectedClientNumber = -1;
    // The flows dropped above can no longer enable the button again. Left disabled, it would also
    // block Enter and the skin menu after the next login.
    FPlayButton->setEnabled(true);
    FDeauthLabel->hide();
    SwitchTab(AUTH_PAGE);
    FMainFormLayout->setUpdatesEnabled(true);
    FMainFormLayout->update();
}

// ---- Header, keyboard and the other pages ---------------------------------------------------------------

void TMainForm::HideImageClick() {
    showMinimized();
}

// Switches back and forth between the game and settings pages. On the login page it does nothing,
// even if the core is already authorized.
void TMainForm::SettingsImageClick() {
    if (!FLauncherAPI->IsAuthorized()) {
        ShowErrorMessage(QStringLiteral("Авторизуйтесь для доступа к настройкам!"));
        return;
    }
    if (CurrentPage() == GAME_PAGE)
        SwitchTab(SETTINGS_PAGE);
    else if (CurrentPage() == SETTINGS_PAGE)
        SwitchTab(GAME_PAGE);
}

void TMainForm::CloseImageClick() {
    // Nothing is saved and nothing is released: running downloads and threads just stop.
    EndProcess(0);
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    // Closed by the desktop (a task bar menu, a key of the window manager): the process ends as through the
    // close image, without running down the core on the way.
    Event->ignore();
    // If a replaced EndProcess returns, the ignored event leaves the window open.
    CloseImageClick();
}

void TMainForm::BackButtonClick() {
    SwitchTab(GAME_PAGE);
}

void TMainForm::PlayButtonClick() {
    StartPlay();
}

// Runs on each keystroke in the folder field, so a half-typed path is passed on and saved as well.
void TMainForm::WorkingFolderEditChangeTracking() {
    if (!FLauncherAPI)
        return;
    // Must come before the path below is worked out, since JVMLibraryPath gets the folder back
    // from the core.
    FLauncherAPI->SetLocalWorkingFolder(ToUTF8(FWorkingFolderEdit->text()));
    SaveSettings(FAutoLoginCheckbox->isChecked(), ExternalJava());
    if (!ExternalJava()) {
        const TJavaParameters& Parameters = FLauncherAPI->JavaInfo().JavaParameters();
        FJVMPathEdit->setText(FromUTF8(
            JVMLibraryPath(false, FLauncherAPI->LocalWorkingFolder(), Parameters.JavaFolder, Parameters.JVMPath)));
    }
}

void TMainForm::HardwareMonitoringTimer() {
    FHardwareMonitorPanel->HardwareMonitoringTimer();
}

// Enter typed in a line edit arrives here too, because QLineEdit passes the key on to its parent.
// On the settings page it has no effect.
void TMainForm::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() != Qt::Key_Return && Event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(Event);
        return;
    }
    // A disabled button means its action is already running, so repeated Enter presses do not
    // start it again.
    if (CurrentPage() == AUTH_PAGE && FAuthButton->isEnabled())
        AuthButtonClick();
    else if (CurrentPage() == GAME_PAGE && FPlayButton->isEnabled())
        PlayButtonClick();
}

// Handles only the header image. Returning true keeps an event from the image; everything not used
// for dragging goes on as usual.
bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != FHeaderImage)
        return QWidget::eventFilter(Watched, Event);
    // Dragging the window by the header: the system moves it where it can, otherwise it follows the pointer.
    switch (Event->type()) {
    case QEvent::MouseButtonPress: {
        auto* Mouse = static_cast<QMouseEvent*>(Event);
        if (Mouse->button() != Qt::LeftButton)
            break;
        // Once the system has taken over the move, FIsDrag stays false and the branches below let
        // their events pass. Where the platform cannot do it, the call returns false and the
        // window is moved by hand.
        if (windowHandle() && windowHandle()->startSystemMove())
            return true;
        FIsDrag = true;
        // The pointer's distance from the window's corner, kept for the whole drag. With the
        // pointer at (500, 300) and the window at (420, 280) it is (80, 20); a move to (510, 305)
        // then puts the window at (430, 285).
        FDragOffset = Mouse->globalPosition().toPoint() - frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove:
        if (FIsDrag) {
            move(static_cast<QMouseEvent*>(Event)->globalPosition().toPoint() - FDragOffset);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // Only the left button ends the drag; releasing another one in the middle of it changes
        // nothing.
        if (FIsDrag && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
            FIsDrag = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(Watched, Event);
}

// Paints the frame and shadow from a cached pixmap, which is redrawn only when it is missing, the
// window's size differs or the screen scale has changed, as after a move to another monitor. Sizes
// are compared in device-independent units: at scale 1.5 a pixmap 900 pixels wide counts as 600.
void TMainForm::paintEvent(QPaintEvent*) {
    const qreal Scale = devicePixelRatioF();
    if (FFramePixmap.isNull() || FFramePixmap.devicePixelRatio() != Scale || FFramePixmap.deviceIndependentSize() != size())
        FFramePixmap = DrawWindowFrame(size(), QRect(ShadowMargin, ShadowMargin, LayoutWidth, LayoutHeight), Scale);
    QPainter Painter(this);
    // Source mode replaces the pixels together with their alpha. Blending would lay the
    // translucent shadow over what is already there instead of setting it exactly.
    Painter.setCompositionMode(QPainter::CompositionMode_Source);
    Painter.drawPixmap(0, 0, FFramePixmap);
}
