/*
 * Builds the figure's popup menu and carries out its actions. A right-click on the figure goes
 * through Popup, which asks the window whether a menu may open and tells the figure about the
 * answer. The two toggles act on the figure alone. The skin and cloak actions share one path per
 * operation, with the image type choosing the back-end call and the texts. Each of them ends in an
 * error box or a success box, where the window supplied one, and Setup and Delete also redraw the
 * figure from the user info after a success.
 */
#include "ui/SkinMenu.h"

#include "core/LauncherAPI.h"
#include "ui/SkinPreview.h"

#include <QFileDialog>
#include <QMenu>

#include <utility>

namespace {

const QString PNGFilter = QStringLiteral("*.png");

} // namespace

// Fills in the two file dialogs when the caller left them null, so Setup and Download call them
// unchecked. The other callbacks may stay null and are tested at each use.
TSkinMenu::TSkinMenu(TSkinPreview& Figure, TLauncherAPI& LauncherAPI, TSkinMenuOptions Options, QObject* Parent)
    : QObject(Parent), FFigure(Figure), FLauncherAPI(LauncherAPI), FOptions(std::move(Options)) {
    if (!FOptions.OpenFile)
        FOptions.OpenFile = [this](const QString& Filter) {
            return QFileDialog::getOpenFileName(&FFigure, QString(), QString(), Filter);
        };
    if (!FOptions.SaveFile)
        FOptions.SaveFile = [this](const QString& Filter, const QString& FileName) {
            // FileName is the dialog's starting path, so the suggested name appears already filled
            // in.
            return QFileDialog::getSaveFileName(&FFigure, QString(), FileName, Filter);
        };

    FMenu = new QMenu;
    FMenu->setObjectName(QStringLiteral("SkinPopupMenu"));
    // Name must be plain Latin-1. The inner lambda drops the checked flag that triggered carries,
    // since the slots take no arguments, and Self as context ends the connection when the menu
    // object dies.
    auto Add = [](QMenu* Menu, const char* Name, const QString& Text, auto Slot, TSkinMenu* Self) {
        QAction* Action = Menu->addAction(Text);
        Action->setObjectName(QString::fromLatin1(Name));
        QObject::connect(Action, &QAction::triggered, Self, [Self, Slot] { (Self->*Slot)(); });
        return Action;
    };
    // The two groups are created disabled and nothing enables them.
    QMenu* Skin = FMenu->addMenu(QStringLiteral("Скин"));
    Skin->menuAction()->setObjectName(QStringLiteral("SkinItem"));
    Skin->menuAction()->setEnabled(false);
    Add(Skin, "SetupSkinItem", QStringLiteral("Установить скин"), &TSkinMenu::SetupSkinItemClick, this);
    Add(Skin, "DownloadSkinItem", QStringLiteral("Загрузить скин"), &TSkinMenu::DownloadSkinItemClick, this);
    Add(Skin, "DeleteSkinItem", QStringLiteral("Удалить скин"), &TSkinMenu::DeleteSkinItemClick, this);
    QMenu* Cloak = FMenu->addMenu(QStringLiteral("Плащ"));
    Cloak->menuAction()->setObjectName(QStringLiteral("CloakItem"));
    Cloak->menuAction()->setEnabled(false);
    Add(Cloak, "SetupCloakItem", QStringLiteral("Установить плащ"), &TSkinMenu::SetupCloakItemClick, this);
    Add(Cloak, "DownloadCloakItem", QStringLiteral("Загрузить плащ"), &TSkinMenu::DownloadCloakItemClick, this);
    Add(Cloak, "DeleteCloakItem", QStringLiteral("Удалить плащ"), &TSkinMenu::DeleteCloakItemClick, this);
    Add(FMenu, "DrawHelmetItem", QStringLiteral("Надеть\\снять шлем"), &TSkinMenu::DrawHelmetItemClick, this);
    Add(FMenu, "DrawCloakItem", QStringLiteral("Надеть\\снять плащ"), &TSkinMenu::DrawCloakItemClick, this);

    // Without this policy the widget never emits customContextMenuRequested. The signal's point is
    // in the figure's own coordinates, hence mapToGlobal.
    FFigure.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&FFigure, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Where) { Popup(FFigure.mapToGlobal(Where)); });
}

TSkinMenu::~TSkinMenu() {
    // The submenus and actions are children of FMenu and go with it.
    delete FMenu;
}

bool TSkinMenu::Popup(QPoint Global) {
    // A null CanOpen counts as permission.
    if (FOptions.CanOpen && !FOptions.CanOpen()) {
        FFigure.SetIsPopup(false);
        return false;
    }
    // While the flag is set, the figure's first left-button move only records the pointer.
    // Otherwise a remembered x of 10 and a new x of 200 would turn the figure 190 degrees at once.
    FFigure.SetIsPopup(true);
    FMenu->popup(Global);
    return true;
}

void TSkinMenu::DrawHelmetItemClick() {
    // The figure holds the state, so the menu keeps no copy that could disagree with it.
    FFigure.SetHelmetVisible(!FFigure.IsHelmetVisible());
}

void TSkinMenu::DrawCloakItemClick() {
    FFigure.SetCloakVisible(!FFigure.IsCloakVisible());
}

void TSkinMenu::SetupSkinItemClick() {
    Setup(IMAGE_SKIN);
}

void TSkinMenu::DownloadSkinItemClick() {
    Download(IMAGE_SKIN);
}

void TSkinMenu::DeleteSkinItemClick() {
    Delete(IMAGE_SKIN);
}

void TSkinMenu::SetupCloakItemClick() {
    Setup(IMAGE_CLOAK);
}

void TSkinMenu::DownloadCloakItemClick() {
    Download(IMAGE_CLOAK);
}

void TSkinMenu::DeleteCloakItemClick() {
    Delete(IMAGE_CLOAK);
}

std::string TSkinMenu::Login() const {
    return FLauncherAPI.UserInfo().UserLogonData().Login;
}

std::string TSkinMenu::Password() const {
    // With no Password callback the request still goes out, carrying an empty password.
    return FOptions.Password ? FOptions.Password().toStdString() : std::string();
}

// Call only after a successful request. An empty bitmap becomes a null image, which the figure
// ignores, keeping its previous textures.
void TSkinMenu::Redraw(IMAGE_TYPE ImageType) {
    if (ImageType == IMAGE_SKIN)
        FFigure.DrawSkin(FLauncherAPI.UserInfo().SkinBitmap());
    else
        FFigure.DrawCloak(FLauncherAPI.UserInfo().CloakBitmap());
}

void TSkinMenu::Setup(IMAGE_TYPE ImageType) {
    // A skin must be a PNG; a cloak may be chosen from any file (the script judges it).
    const QString Path = FOptions.OpenFile(ImageType == IMAGE_SKIN ? PNGFilter : QString());
    // A cancelled dialog ends here, before any request and without a message.
    if (Path.isEmpty())
        return;
    const std::string File = Path.toStdString();
    const SKIN_SYSTEM_STATUS Status = ImageType == IMAGE_SKIN ? FLauncherAPI.SetupSkin(Login(), Password(), File)
                                                              : FLauncherAPI.SetupCloak(Login(), Password(), File);
    if (Status != SKIN_SYSTEM_SUCCESS) {
        ShowSkinSystemError(Status, ImageType);
        return;
    }
    // The skin system has already made the chosen file the player's image.
    Redraw(ImageType);
    if (FOptions.ShowSuccess)
        FOptions.ShowSuccess(ImageType == IMAGE_SKIN ? QStringLiteral("Скин успешно установлен!")
                                                     : QStringLiteral("Плащ успешно установлен!"));
}

void TSkinMenu::Download(IMAGE_TYPE ImageType) {
    // The local Login hides the method, hence this->Login() below. For the login Alex the
    // suggested names are Alex.png and Alex_cloak.png.
    const QString Login = QString::fromStdString(this->Login());
    const QString Path = FOptions.SaveFile(PNGFilter, ImageType == IMAGE_SKIN ? Login + QStringLiteral(".png")
                                                                              : Login + QStringLiteral("_cloak.png"));
    if (Path.isEmpty())
        return;
    const std::string File = Path.toStdString();
    const SKIN_SYSTEM_STATUS Status = ImageType == IMAGE_SKIN ? FLauncherAPI.DownloadSkin(this->Login(), Password(), File)
                                                              : FLauncherAPI.DownloadCloak(this->Login(), Password(), File);
    if (Status != SKIN_SYSTEM_SUCCESS) {
        ShowSkinSystemError(Status, ImageType);
        return;
    }
    if (FOptions.ShowSuccess)
        FOptions.ShowSuccess(
            (ImageType == IMAGE_SKIN ? QStringLiteral("Скин сохранён в папку: ") : QStringLiteral("Плащ сохранён в папку: ")) +
            Path);
}

void TSkinMenu::Delete(IMAGE_TYPE ImageType) {
    const SKIN_SYSTEM_STATUS Status =
        ImageType == IMAGE_SKIN ? FLauncherAPI.DeleteSkin(Login(), Password()) : FLauncherAPI.DeleteCloak(Login(), Password());
    // A refused deletion leaves the figure as it was, although the player's stored image is already the
    // built-in one: the figure changes with the next successful call.
    if (Status != SKIN_SYSTEM_SUCCESS) {
        ShowSkinSystemError(Status, ImageType);
        return;
    }
    Redraw(ImageType);
    if (FOptions.ShowSuccess)
        FOptions.ShowSuccess(ImageType == IMAGE_SKIN ? QStringLiteral("Скин удалён!") : QStringLiteral("Плащ удалён!"));
}

void TSkinMenu::ShowSkinSystemError(SKIN_SYSTEM_STATUS Status, IMAGE_TYPE ImageType) {
    if (Status == SKIN_SYSTEM_SUCCESS || !FOptions.ShowError)
        return;
    // The reason is read from the skin system at this moment, so call this straight after the
    // failed request.
    FOptions.ShowError(QString::fromStdString(SkinSystemErrorText(Status, ImageType, FLauncherAPI.SkinSystem().ErrorReason())));
}
