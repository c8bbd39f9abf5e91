// quarnel-launcher: the launcher's window. Registers the fonts, reads the deployment configuration,
// creates the window and runs the event loop, the process's only main loop.
//
//     quarnel-launcher [--config FILE] [--login NAME]
//     quarnel-launcher [--config FILE] --version
//
// --login fills the login field (the password field from QUARNEL_PASSWORD when it is set; a password
// never comes from an argument).
#include "LauncherConsole.h"
#include "core/LauncherSettings.h"
#include "ui/ApplicationFonts.h"
#include "util/FileAPI.h"
#include "ui/Main.h"
#include "ui/MessageBoxes.h"
#include "ui/QtDispatcher.h"

#include <QApplication>

#include <cstring>
#include <filesystem>
#include <iostream>

namespace {

// --version prints the program's version and the deployment's launcher build version, before any window
// exists (it needs no display): what an administrator or a package's check asks of an installed launcher.
bool PrintVersionWhenAsked(int Argc, char** Argv) {
    bool Asked = false;
    std::string ConfigPath;
    for (int Index = 1; Index < Argc; ++Index) {
        if (std::strcmp(Argv[Index], "--version") == 0)
            Asked = true;
        else if (std::strcmp(Argv[Index], "--config") == 0 && Index + 1 < Argc)
            ConfigPath = Argv[++Index];
        else if (std::strncmp(Argv[Index], "--config=", 9) == 0)
            ConfigPath = Argv[Index] + 9;
    }
    if (!Asked)
        return false;
    AttachToParentConsole();
    TLauncherSettings Settings;
    std::string Error;
    const std::string Folder = UTF8FromPath(PathFromUTF8(GetExecutablePath()).parent_path());
    if (!LoadLauncherSettings(ConfigPath, Folder, Settings, Error)) {
        std::cerr << "quarnel-launcher: " << Error << "\n";
        std::exit(2);
    }
    std::cout << Settings.ProgramName << " " QUARNEL_VERSION_TEXT ", launcher build version "
              << Settings.LauncherBuildVersion << "\n";
    return true;
}

// The value of --Name VALUE or --Name=VALUE (empty when the option is absent); false when the option is
// given without a value.
bool OptionValue(const QStringList& Arguments, const QString& Name, QString& Value) {
    const QString Option = QStringLiteral("--") + Name;
    for (int Index = 1; Index < Arguments.size(); ++Index) {
        const QString& Word = Arguments[Index];
        if (Word == Option) {
            if (Index + 1 >= Arguments.size())
                return false;
            Value = Arguments[Index + 1];
            return !Value.isEmpty();
        }
        if (Word.startsWith(Option + QLatin1Char('='))) {
            Value = Word.mid(Option.size() + 1);
            return !Value.isEmpty();
        }
    }
    return true;
}

} // namespace

int main(int Argc, char** Argv) {
    if (PrintVersionWhenAsked(Argc, Argv))
        return 0;
    QApplication Application(Argc, Argv);
    Application.setApplicationName(QStringLiteral("quarnel-launcher"));
    Application.setDesktopFileName(QStringLiteral("quarnel-launcher"));
    RegisterApplicationFonts();

    // The deployment's configuration: --config FILE, else launcher.conf beside the program.
    TLauncherSettings Settings;
    QString Path;
    std::string Error = "--config needs a file";
    if (!OptionValue(Application.arguments(), QStringLiteral("config"), Path) ||
        !LoadLauncherSettings(Path.toStdString(), QCoreApplication::applicationDirPath().toStdString(), Settings, Error)) {
        std::cerr << "quarnel-launcher: " << Error << "\n";
        TQtMessageBoxes().Show({nullptr, MESSAGE_ICON_ERROR, ErrorCaption,
                                QStringLiteral("Файл настроек лаунчера не прочитан: ") + QString::fromStdString(Error)});
        return 2;
    }
    SetLauncherSettings(Settings);
    // A project's release has its own program name: its menu entry is "<name>.desktop".
    Application.setDesktopFileName(QString::fromStdString(Settings.ProgramName));

    TMainFormOptions Options;
    QString Login;
    if (!OptionValue(Application.arguments(), QStringLiteral("login"), Login)) {
        std::cerr << "quarnel-launcher: --login needs a name\n";
        return 2;
    }
    Options.PresetLogin = Login.toStdString();
    if (!Login.isEmpty())
        Options.PresetPassword = qEnvironmentVariable("QUARNEL_PASSWORD").toStdString();

    TQtDispatcherScope Dispatcher;
    TMainForm Form(std::move(Options));
    Form.show();
    return Application.exec();
}
