// The opened replies of the back end, each read by everything that reads it: the authorization's judgement
// (pre-authorization and final), the launcher's, the player's, the catalogue's and the Java runtime's part.
#include "core/JavaInformation.h"
#include "core/LauncherInformation.h"
#include "core/ServersInformation.h"
#include "core/UserInformation.h"
#include "transport/Authorization.h"
#include "transport/JSONUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const auto Reply = ParseJSONObject(Text);
    JudgeAuthReply(Reply.get(), true);
    JudgeAuthReply(Reply.get(), false);
    if (!Reply)
        return 0;
    TLauncherInfo Launcher;
    Launcher.ExtractLauncherInfo(Reply.get());
    TUserInfo User;
    User.ExtractUserInfo(Reply.get());
    const TJSONValue* ServersInfo = GetJSONObject(Reply.get(), "servers_info");
    TClients Clients;
    Clients.ExtractServersInfo(ServersInfo, "http://127.0.0.1:1/api");
    TJavaInfo Java;
    Java.ExtractJavaInfo(ServersInfo);
    return 0;
}
