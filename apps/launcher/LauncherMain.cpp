// quarnel-launcher: the launcher's window. Registers the fonts, reads the deployment configuration,
// creates the window and runs the event loop, the process's only main loop.
#include "core/LauncherSettings.h"
#include "ui/ApplicationFonts.h"
#include "ui/Main.h"
#include "ui/MessageBoxes.h"
#include "ui/QtDispatcher.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <iostream>

namespace {

// The configuration file: --config FILE (or --config=FILE), else launcher.conf beside the executable when
// it exists, else none. False for a --config without a file.
bool ConfigurationPath(const QStringList& Arguments, QString& Path) {
    for (int Index = 1; Index < Arguments.size(); ++Index) {
        const QString& Word = Arguments[Index];
        if (Word == QLatin1String("--config")) {
            if (Index + 1 >= Arguments.size())
                return false;
            Path = Arguments[Index + 1];
            return true;
        }
        if (Word.startsWith(QLatin1String("--config="))) {
            Path = Word.mid(9);
            return !Path.isEmpty();
        }
    }
    const QString Beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("launcher.conf"));
    if (QFileInfo(Beside).isFile())
        Path = Beside;
    return true;
}

} // namespace

int main(int Argc, char** Argv) {
    QApplication Application(Argc, Argv);
    Application.setApplicationName(QStringLiteral("quarnel-launcher"));
    Application.setDesktopFileName(QStringLiteral("quarnel-launcher"));
    RegisterApplicationFonts();

    TLauncherSettings Settings = BuiltInLauncherSettings();
    QString Path;
    std::string Error = "--config needs a file";
    if (!ConfigurationPath(Application.arguments(), Path) ||
        (!Path.isEmpty() && !ApplyLauncherSettingsFile(Path.toStdString(), Settings, Error))) {
        std::cerr << "quarnel-launcher: " << Error << "\n";
        TQtMessageBoxes().Show({nullptr, MESSAGE_ICON_ERROR, ErrorCaption,
                                QStringLiteral("Файл настроек лаунчера не прочитан: ") + QString::fromStdString(Error)});
        return 2;
    }
    SetLauncherSettings(Settings);

    TQtDispatcherScope Dispatcher;
    TMainForm Form;
    Form.show();
    return Application.exec();
}
