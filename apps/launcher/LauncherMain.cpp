// quarnel-launcher: the launcher's window. Registers the fonts, reads the deployment configuration,
// creates the window and runs the event loop, the process's only main loop.
//
//     quarnel-launcher [--config FILE] [--login NAME]
//     quarnel-launcher [--config FILE] --version
//     quarnel-launcher --help
//
// --login fills the login field (the password field from QUARNEL_PASSWORD when it is set; a password
// never comes from an argument).
#include "LauncherConsole.h"
#include "core/LauncherSettings.h"
#include "ui/ApplicationFonts.h"
#include "ui/Main.h"
#include "ui/MessageBoxes.h"
#include "ui/QtDispatcher.h"
#include "util/FileAPI.h"

#include <QApplication>

#include <iostream>

namespace {

constexpr const char* Usage = "usage: quarnel-launcher [--config FILE] [--login NAME]\n"
                              "       quarnel-launcher [--config FILE] --version\n"
                              "       quarnel-launcher --help\n";

// The arguments, read before any window exists (so --help and --version need no display). --version prints
// the program's version and the deployment's launcher build version: what an administrator or a package's
// check asks of an installed launcher. An option the launcher does not know is refused rather than ignored;
// Qt's own options (one dash: -platform, -style, ...) are left to Qt. Returns the exit code when the
// process ends here, -1 when the window is to open.
int EarlyArguments(int Argc, char** Argv) {
    bool Version = false;
    std::string ConfigPath;
    for (int Index = 1; Index < Argc; ++Index) {
        const std::string Word = Argv[Index];
        const bool TakesValue = Word == "--config" || Word == "--login";
        if (Word == "--version") {
            Version = true;
        } else if (Word == "--help" || Word == "-h") {
            AttachToParentConsole();
            std::cout << Usage;
            return 0;
        } else if (TakesValue && Index + 1 < Argc) {
            if (Word == "--config")
                ConfigPath = Argv[Index + 1];
            ++Index;
        } else if (Word.rfind("--config=", 0) == 0) {
            ConfigPath = Word.substr(9);
        } else if (TakesValue) {
            AttachToParentConsole();
            std::cerr << "quarnel-launcher: " << Word << " needs a value\n" << Usage;
            return 2;
        } else if (Word.rfind("--login=", 0) == 0) {
            // the window reads it
        } else if (Word.size() > 1 && Word[0] == '-' && Word[1] != '-') {
            // Qt's (-platform NAME, -style NAME, -reverse): Qt takes them with their values
            if (Index + 1 < Argc && Argv[Index + 1][0] != '-')
                ++Index;
        } else {
            AttachToParentConsole();
            std::cerr << "quarnel-launcher: unknown argument \"" << Word << "\"\n" << Usage;
            return 2;
        }
    }
    if (!Version)
        return -1;
    AttachToParentConsole();
    TLauncherSettings Settings;
    std::string Error;
    if (!LoadLauncherSettings(ConfigPath, ExtractDirectory(GetExecutablePath()), Settings, Error)) {
        std::cerr << "quarnel-launcher: " << Error << "\n";
        return 2;
    }
    std::cout << Settings.ProgramName << " " QUARNEL_VERSION_TEXT ", launcher build version "
              << Settings.LauncherBuildVersion << "\n";
    return 0;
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
    if (const int Ended = EarlyArguments(Argc, Argv); Ended >= 0)
        return Ended;
    QApplication Application(Argc, Argv);
    Application.setApplicationName(QStringLiteral("quarnel-launcher"));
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
