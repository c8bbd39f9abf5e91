/*
 * Turns the parameters of a launch into the request that starts the JVM. PrepareLaunch drives the
 * rest: it checks the paths first, derives the client path once, and hands that path to the
 * class-path listing and to the option list. The game's argument line and the main class are
 * converted on their own. The functions keep no state between calls, so what they return depends
 * on their arguments and, for the class path, on the files found on disk.
 */
#include "launch/LaunchPreparation.h"

#include "util/FileAPI.h"
#include "util/PathSafety.h"
#include "util/StringsAPI.h"

std::string LaunchClientPath(const std::string& BaseFolder, const std::string& ClientFolder) {
    return NormalizeSlashes(BaseFolder + LocalPathDelimiter() + ClientFolder, false);
}

std::string JVMLibraryPath(bool ExternalJava, const std::string& BaseFolder, const std::string& JavaFolder,
                           const std::string& JVMPath) {
    if (ExternalJava)
        return JVMPath;
    const char Delimiter = LocalPathDelimiter();
    // Joined as it stands, without the slash normalisation that LaunchClientPath applies.
    return BaseFolder + Delimiter + JavaFolder + Delimiter + JVMPath;
}

std::vector<std::string> SplitAtBlanks(const std::string& Text) {
    std::vector<std::string> Pieces;
    SplitString(Text, ' ', Pieces);
    return Pieces;
}

std::vector<std::string> BuildGameArguments(const std::string& Arguments) {
    // The split has to come before the decoding, or a decoded blank would end its argument: "--dir
    // My%20Games" gives "--dir" and "My Games", two entries and not three.
    std::vector<std::string> Pieces = SplitAtBlanks(Arguments);
    for (std::string& Piece : Pieces)
        Piece = ReplaceAll(Piece, "%20", " ");
    return Pieces;
}

std::string BuildClassPath(const std::string& ClientPath, const std::vector<std::string>& JarFolders) {
    std::string ClassPath;
    for (const std::string& Element : JarFolders) {
        const std::string Folder = NormalizeSlashes(ClientPath + LocalPathDelimiter() + ExtractDirectory(Element), false);
        // Each call adds to the same text, so the order of JarFolders is the order of the class
        // path, and the JVM takes a class from the first entry that has it.
        ListFilesToString(Folder, ExtractNamePart(Element), JVMClassPathSeparator(), ClassPath, true);
    }
    return ClassPath;
}

std::vector<std::string> ProcessorJVMOptions(const TCPUFeatures& Features) {
    std::vector<std::string> Options;
    // One level at most is chosen, the highest first; SSE4.1 and SSE4.2 share level 4.
    if (Features.SSE41 || Features.SSE42)
        Options.push_back("-XX:UseSSE=4");
    else if (Features.SSE3)
        Options.push_back("-XX:UseSSE=3");
    else if (Features.SSE2)
        Options.push_back("-XX:UseSSE=2");
    else if (Features.SSE)
        Options.push_back("-XX:UseSSE=1");
    // The tests from here on are independent of the chain above: SSE2, SSE4.2 and AES together
    // give "-XX:UseSSE=4" and six more options.
    if (Features.SSE2)
        Options.insert(Options.end(), {"-XX:+UseXmmI2D", "-XX:+UseXmmI2F", "-XX:+UseUnalignedLoadStores"});
    if (Features.SSE42)
        Options.push_back("-XX:+UseSSE42Intrinsics");
    if (Features.AVX)
        Options.push_back("-XX:UseAVX=2");
    if (Features.AES)
        Options.insert(Options.end(), {"-XX:+UseAES", "-XX:+UseAESIntrinsics"});
    return Options;
}

std::vector<std::string> BuildJVMOptions(const TLaunchParameters& Parameters, const std::string& ClientPath,
                                         const std::string& ClassPath, const TCPUFeatures& Features) {
    // The runtime's own options go first because HotSpot lets the last of a repeated setting win:
    // an "-Xmx512m" among them yields to the "-Xmx" made from RAM.
    std::vector<std::string> Options = SplitAtBlanks(Parameters.JavaArguments);
    // Each option is a string of its own and is not split again, so blanks in the paths need no
    // "%20" here.
    Options.insert(Options.end(), {
                                      "-Xms" + std::to_string(InitialHeapMiB) + "m",
                                      "-Xmx" + std::to_string(Parameters.RAM) + "m",
                                      "-XX:+DisableAttachMechanism",
                                      "-Djava.library.path=" + ClientPath + LocalPathDelimiter() + Parameters.NativesFolder,
                                      "-Djava.class.path=" + ClassPath,
                                      "-Dfml.ignoreInvalidMinecraftCertificates=true",
                                      "-Dfml.ignorePatchDiscrepancies=true",
                                  });
    if (Parameters.OptimizeJVM) {
        const std::vector<std::string> Processor = ProcessorJVMOptions(Features);
        Options.insert(Options.end(), Processor.begin(), Processor.end());
    }
    // The unlock option leads its group, as HotSpot accepts a diagnostic option only after it.
    if (Parameters.ExperimentalOptimization)
        Options.insert(Options.end(),
                       {"-XX:+UnlockDiagnosticVMOptions", "-XX:+UseIncDec", "-XX:+UseNewLongLShift", "-XX:+UseFastStosb"});
    return Options;
}

bool LaunchPathsAreSafe(const TLaunchParameters& Parameters) {
    if (!IsSafeRelativePath(Parameters.ClientFolder) || !IsSafeRelativePathOrEmpty(Parameters.AssetsFolder) ||
        !IsSafeRelativePathOrEmpty(Parameters.NativesFolder))
        return false;
    // Each element is checked whole, file mask included. An empty list passes this loop, which is
    // why PrepareLaunch tests for it separately.
    for (const std::string& Element : Parameters.JarFolders)
        if (!IsSafeRelativePath(Element))
            return false;
    // The player's own runtime is an absolute path by design; the managed one must stay below the base folder.
    return Parameters.ExternalJava || (IsSafeRelativePath(Parameters.JavaFolder) && IsSafeRelativePath(Parameters.JVMPath));
}

JNI_RETURN_VALUES PrepareLaunch(const TLaunchParameters& Parameters, const TCPUFeatures& Features, TJVMStartRequest& Request) {
    // Nothing is written to Request before this check, so a refused launch leaves it as it was.
    if (Parameters.JarFolders.empty() || !LaunchPathsAreSafe(Parameters))
        return JNIWRAPPER_INVALID_ARGUMENTS;
    const std::string ClientPath = LaunchClientPath(Parameters.BaseFolder, Parameters.ClientFolder);
    Request.LibraryPath =
        JVMLibraryPath(Parameters.ExternalJava, Parameters.BaseFolder, Parameters.JavaFolder, Parameters.JVMPath);
    Request.JNIVersion = Parameters.JNIVersion;
    Request.Options = BuildJVMOptions(Parameters, ClientPath, BuildClassPath(ClientPath, Parameters.JarFolders), Features);
    Request.GameArguments = BuildGameArguments(Parameters.Arguments);
    // JNI looks classes up by their slashed name: "a.b.Main" becomes "a/b/Main".
    Request.MainClass = ReplaceAll(Parameters.MainClass, ".", "/");
    return JNIWRAPPER_SUCCESS;
}
