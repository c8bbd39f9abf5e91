#include "launch/JNIWrapper.h"

#include "util/FileAPI.h"
#include "util/StringsAPI.h"

JNI_RETURN_VALUES LaunchGame(const TLaunchParameters& Parameters) {
    TJVMStartRequest Request;
    const JNI_RETURN_VALUES Prepared = PrepareLaunch(Parameters, CPUFeatures(), Request);
    if (Prepared != JNIWRAPPER_SUCCESS)
        return Prepared;
    const std::string ClientPath = LaunchClientPath(Parameters.BaseFolder, Parameters.ClientFolder);
    // A missing client folder is not refused here: the game then fails to find its main class.
    SetProcessCurrentFolder(ClientPath);
    SetJVMLibrarySearchFolder(Request.LibraryPath);
    const std::string Delimiter(1, LocalPathDelimiter());
    ShellDelete(ClientPath + Delimiter + "assets" + Delimiter + "skins", true);
    return StartJVM(Request);
}
