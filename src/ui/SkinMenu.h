// The skin figure's context menu: put the helmet and the cloak on or off, and upload, download or delete the
// player's skin and cloak through the back end's skin script. The two groups "Скин" and "Плащ" are shown
// disabled, so a player can only use the two toggles; the six actions under them work all the same.
#pragma once
#include "skins/SkinSystem.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class TLauncherAPI;
class TSkinPreview;

// What the menu needs from the window.
struct TSkinMenuOptions {
    // False while a validation, an update or a launch is under way (the play button is disabled): no menu.
    std::function<bool()> CanOpen;
    // The login page's password field; the skin script wants the password with every request.
    std::function<QString()> Password;
    // The window's message boxes ("Ошибка!", "Успешно!").
    std::function<void(const QString&)> ShowError;
    std::function<void(const QString&)> ShowSuccess;
    // File dialogs; an empty answer is a cancelled dialog. Null: the system's open and save dialogs.
    std::function<QString(const QString& Filter)> OpenFile;
    std::function<QString(const QString& Filter, const QString& FileName)> SaveFile;
};

class TSkinMenu : public QObject {
    Q_OBJECT
public:
    // Right-clicking the figure opens the menu. Both the figure and the facade outlive the menu.
    TSkinMenu(TSkinPreview& Figure, TLauncherAPI& LauncherAPI, TSkinMenuOptions Options, QObject* Parent = nullptr);
    ~TSkinMenu() override;

    QMenu* Menu() const { return FMenu; }

    // SkinPopupMenuPopup: opens the menu at Global unless the window is busy; true when it opened. The figure
    // is told, so the drag that may follow the menu starts afresh.
    bool Popup(QPoint Global);

    void DrawHelmetItemClick();
    void DrawCloakItemClick();
    void SetupSkinItemClick();
    void DownloadSkinItemClick();
    void DeleteSkinItemClick();
    void SetupCloakItemClick();
    void DownloadCloakItemClick();
    void DeleteCloakItemClick();
    // The window's error box for a failed skin-script call (nothing for success).
    void ShowSkinSystemError(SKIN_SYSTEM_STATUS Status, IMAGE_TYPE ImageType);

private:
    void Setup(IMAGE_TYPE ImageType);
    void Download(IMAGE_TYPE ImageType);
    void Delete(IMAGE_TYPE ImageType);
    void Redraw(IMAGE_TYPE ImageType);
    std::string Login() const;
    std::string Password() const;

    TSkinPreview& FFigure;      // owned by the window
    TLauncherAPI& FLauncherAPI; // owned by the window
    TSkinMenuOptions FOptions;
    QMenu* FMenu = nullptr; // owned here (a popup has no parent window to own it)
};
