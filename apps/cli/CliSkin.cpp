// skin setup FILE | download FILE | delete [--cloak] --login L: the skin script's operations.
#include "CliCommon.h"

#include "core/LauncherAPI.h"
#include "util/MainLoopDispatcher.h"

#include <iostream>

// Checks the whole command line before it asks for a password or creates the API, so a mistyped
// command fails without a prompt.
int RunSkinCommand(const TCliOptions& Options) {
    if (Options.Positional.empty())
        return UsageError("skin: expected \"setup FILE\", \"download FILE\" or \"delete\"");
    const std::string& Action = Options.Positional[0];
    const bool Cloak = Options.Flag("cloak");
    // The count includes the action word itself: "delete" alone is 1, "setup a.png" is 2. An
    // unknown word also gets 2 here, but the next test refuses it before the count is used.
    const std::size_t Expected = Action == "delete" ? 1 : 2;
    if (Action != "setup" && Action != "download" && Action != "delete")
        return UsageError("skin: unknown sub-command \"" + Action + "\"");
    if (Options.Positional.size() != Expected)
        return UsageError(Expected == 2 ? "skin " + Action + ": expected one FILE" : "skin delete: takes no FILE");
    const std::string Login = Options.Value("login");
    if (Login.empty())
        return UsageError("skin: --login is required");
    std::string Password;
    // A false result means that no line could be read; an empty line is not caught here.
    if (!ReadPassword("Пароль: ", Password))
        return UsageError("skin: no password");

    TMainLoopScope Loop;
    auto API = CreateCliLauncherAPI(Options);
    SKIN_SYSTEM_STATUS Status;
    std::string Success;
    if (Action == "setup") {
        const std::string& File = Options.Positional[1];
        Status = Cloak ? API->SetupCloak(Login, Password, File) : API->SetupSkin(Login, Password, File);
        Success = Cloak ? "Плащ успешно установлен!" : "Скин успешно установлен!";
    } else if (Action == "download") {
        const std::string& File = Options.Positional[1];
        Status = Cloak ? API->DownloadCloak(Login, Password, File) : API->DownloadSkin(Login, Password, File);
        Success = (Cloak ? "Плащ сохранён в папку: " : "Скин сохранён в папку: ") + File;
    } else {
        Status = Cloak ? API->DeleteCloak(Login, Password) : API->DeleteSkin(Login, Password);
        Success = Cloak ? "Плащ удалён!" : "Скин удалён!";
    }
    // The status itself is passed on as the failure code, where the play command passes a fixed
    // one. The reason comes from the same API object that ran the operation, so it must be read
    // before that object goes away.
    if (Status != SKIN_SYSTEM_SUCCESS)
        return ReportFailure(Options, Status,
                             SkinSystemErrorText(Status, Cloak ? IMAGE_CLOAK : IMAGE_SKIN, API->SkinSystem().ErrorReason()));
    if (Options.Json)
        PrintJson({{"status", 0}, {"message", Success}});
    else
        std::cout << Success << "\n";
    return CLI_EXIT_SUCCESS;
}
