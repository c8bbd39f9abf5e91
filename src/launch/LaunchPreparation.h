// The preparation of a launch: the JVM options, the class path and the game arguments of a client, the
// checks of the back end's paths, and the start request they make together.
#pragma once
#include "launch/JVMStart.h"
#include "util/CPUIDInfo.h"

#include <cstdint>
#include <string>
#include <vector>

// Everything a launch reads, with the client's templates already expanded.
struct TLaunchParameters {
    std::string BaseFolder;
    std::string ClientFolder;
    std::vector<std::string> JarFolders; // client-relative folder + file mask each, such as "libraries/*.jar"
    std::string NativesFolder;           // relative to the client folder
    std::string AssetsFolder;            // relative to the client folder
    std::string MainClass;               // "a.b.Main"
    std::string Arguments;               // the game's argument line
    bool ExternalJava = false;           // the player's own runtime: JVMPath is an absolute path
    std::string JavaFolder;
    std::string JVMPath;
    std::int32_t JNIVersion = 0;
    std::string JavaArguments; // the runtime's own options, split at blanks as they are
    int RAM = 0;               // maximum heap, MiB
    bool OptimizeJVM = false;
    bool ExperimentalOptimization = false;
};

// The game's JVM starts with this initial heap (-Xms, MiB); its maximum heap, the player's RAM, may not be
// smaller, or the JVM refuses to start.
inline constexpr int InitialHeapMiB = 256;

// Base folder + client folder in the local form.
std::string LaunchClientPath(const std::string& BaseFolder, const std::string& ClientFolder);
// The runtime library a launch loads: JVMPath itself for the player's own runtime (ExternalJava), else
// base folder, Java folder and library path joined.
std::string JVMLibraryPath(bool ExternalJava, const std::string& BaseFolder, const std::string& JavaFolder,
                           const std::string& JVMPath);
// Each blank ends an entry: a run of blanks gives empty entries, a trailing blank none, "" no entries.
std::vector<std::string> SplitAtBlanks(const std::string& Text);
// The argument line split at blanks, with every "%20" turned back into a blank.
std::vector<std::string> BuildGameArguments(const std::string& Arguments);
// The separator of the JVM's class path on this platform (":" on POSIX, ";" on Windows).
const std::string& JVMClassPathSeparator();
// Every file matching each element's mask below client path + the element's folder (subfolders' files
// first), each followed by the separator, so the text ends with it.
std::string BuildClassPath(const std::string& ClientPath, const std::vector<std::string>& JarFolders);
// The options that depend on the processor, in their fixed order.
std::vector<std::string> ProcessorJVMOptions(const TCPUFeatures& Features);
// The full option list: the runtime's own options, the eight fixed ones, then the optional groups.
std::vector<std::string> BuildJVMOptions(const TLaunchParameters& Parameters, const std::string& ClientPath,
                                         const std::string& ClassPath, const TCPUFeatures& Features);
// True when every path the back end sent stays below its folder: the client, assets and natives folders,
// the class-path elements and, for the managed runtime, its folder and library path.
bool LaunchPathsAreSafe(const TLaunchParameters& Parameters);
// Checks the parameters and builds the start request (listing the class path is the only disk access).
// JNIWRAPPER_INVALID_ARGUMENTS for no class-path elements or an unsafe path; success otherwise.
JNI_RETURN_VALUES PrepareLaunch(const TLaunchParameters& Parameters, const TCPUFeatures& Features, TJVMStartRequest& Request);
