#include "launch/LaunchPreparation.h"

#include "launch/JNIWrapper.h"
#include "support/TestPaths.h"

#include "support/LocalPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// ---- Splitting ----------------------------------------------------------------------------------------

struct SplitCase {
    std::string Text;
    std::vector<std::string> Pieces;
};
class SplitAtBlanksTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAtBlanksTest, EachBlankEndsAnEntry) {
    EXPECT_EQ(SplitAtBlanks(GetParam().Text), GetParam().Pieces);
}

INSTANTIATE_TEST_SUITE_P(Edges, SplitAtBlanksTest,
                         ::testing::Values(SplitCase{"a  b", {"a", "", "b"}}, SplitCase{"a b ", {"a", "b"}},
                                           SplitCase{" a", {"", "a"}}, SplitCase{"", {}}, SplitCase{"a  ", {"a", ""}},
                                           SplitCase{"-Xss2m", {"-Xss2m"}}));

TEST(BuildGameArgumentsTest, RestoresBlanksAfterSplitting) {
    EXPECT_EQ(BuildGameArguments("--gameDir /home/Player%20One/c --name Игрок%20%20x"),
              (std::vector<std::string>{"--gameDir", "/home/Player One/c", "--name", "Игрок  x"}));
    // A blank inside a plain path splits it: only the "%20" forms are meant for the argument line.
    EXPECT_EQ(BuildGameArguments("--dir /a b"), (std::vector<std::string>{"--dir", "/a", "b"}));
}

// ---- Options --------------------------------------------------------------------------------------------

TLaunchParameters BaseParameters() {
    TLaunchParameters Parameters;
    Parameters.BaseFolder = "/base";
    Parameters.ClientFolder = "clients/main";
    Parameters.JarFolders = {"libraries/*.jar"};
    Parameters.NativesFolder = "natives";
    Parameters.AssetsFolder = "assets";
    Parameters.MainClass = "net.minecraft.client.main.Main";
    Parameters.JavaFolder = "java";
    Parameters.JVMPath = "lib/server/libjvm.so";
    Parameters.JNIVersion = 0x10008;
    Parameters.RAM = 1024;
    return Parameters;
}

// The runtime's separator of class path entries on this system.
#ifdef _WIN32
const std::string LocalClassPathSeparator = ";";
#else
const std::string LocalClassPathSeparator = ":";
#endif

std::vector<std::string> FixedOptions(const std::string& ClassPath) {
    return {"-Xms256m",
            "-Xmx1024m",
            "-XX:+DisableAttachMechanism",
            "-Djava.library.path=" + LocalPath("/base/clients/main/natives"),
            "-Djava.class.path=" + ClassPath,
            "-Dfml.ignoreInvalidMinecraftCertificates=true",
            "-Dfml.ignorePatchDiscrepancies=true"};
}

TEST(BuildJVMOptionsTest, RuntimeOptionsThenExactlyTheFixedOnesWithoutFlags) {
    TLaunchParameters Parameters = BaseParameters();
    Parameters.JavaArguments = "a  b";
    TCPUFeatures Everything{true, true, true, true, true, true, true, true, true, true, true};
    std::vector<std::string> Expected{"a", "", "b"};
    const auto Fixed = FixedOptions("/x.jar:");
    Expected.insert(Expected.end(), Fixed.begin(), Fixed.end());
    // Whatever the processor has: without OptimizeJVM none of it shows.
    EXPECT_EQ(BuildJVMOptions(Parameters, LocalPath("/base/clients/main"), "/x.jar:", Everything), Expected);
}

TEST(BuildJVMOptionsTest, ProcessorAndExperimentalOptionsFollowInOrder) {
    TLaunchParameters Parameters = BaseParameters();
    Parameters.OptimizeJVM = true;
    Parameters.ExperimentalOptimization = true;
    TCPUFeatures Processor;
    Processor.SSE = Processor.SSE2 = Processor.SSE3 = Processor.SSSE3 = Processor.SSE41 = true;
    Processor.SSE42 = Processor.AVX = Processor.AES = true;
    std::vector<std::string> Expected = FixedOptions("");
    Expected.insert(Expected.end(),
                    {"-XX:UseSSE=4", "-XX:+UseXmmI2D", "-XX:+UseXmmI2F", "-XX:+UseUnalignedLoadStores", "-XX:+UseSSE42Intrinsics",
                     "-XX:UseAVX=2", "-XX:+UseAES", "-XX:+UseAESIntrinsics", "-XX:+UnlockDiagnosticVMOptions", "-XX:+UseIncDec",
                     "-XX:+UseNewLongLShift", "-XX:+UseFastStosb"});
    EXPECT_EQ(BuildJVMOptions(Parameters, LocalPath("/base/clients/main"), "", Processor), Expected);
}

struct ProcessorCase {
    const char* Name;
    TCPUFeatures Features;
    std::vector<std::string> Options;
};
class ProcessorOptionsTest : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(ProcessorOptionsTest, OneSSELevelAndIndependentExtras) {
    EXPECT_EQ(ProcessorJVMOptions(GetParam().Features), GetParam().Options);
}

TCPUFeatures Features(bool SSE, bool SSE2, bool SSE3, bool SSE41, bool SSE42, bool AVX, bool AES) {
    TCPUFeatures F;
    F.SSE = SSE;
    F.SSE2 = SSE2;
    F.SSE3 = SSE3;
    F.SSE41 = SSE41;
    F.SSE42 = SSE42;
    F.AVX = AVX;
    F.AES = AES;
    return F;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessorOptionsTest,
    ::testing::Values(ProcessorCase{"Nothing", Features(false, false, false, false, false, false, false), {}},
                      ProcessorCase{"SSEOnly", Features(true, false, false, false, false, false, false), {"-XX:UseSSE=1"}},
                      ProcessorCase{"UpToSSE2",
                                    Features(true, true, false, false, false, false, false),
                                    {"-XX:UseSSE=2", "-XX:+UseXmmI2D", "-XX:+UseXmmI2F", "-XX:+UseUnalignedLoadStores"}},
                      // No flag implies another: SSE3 alone gives its level and nothing of SSE2.
                      ProcessorCase{"SSE3Alone", Features(false, false, true, false, false, false, false), {"-XX:UseSSE=3"}},
                      ProcessorCase{"SSE42WithoutSSE41",
                                    Features(false, false, false, false, true, false, false),
                                    {"-XX:UseSSE=4", "-XX:+UseSSE42Intrinsics"}},
                      ProcessorCase{"SSE41Only", Features(false, false, false, true, false, false, false), {"-XX:UseSSE=4"}},
                      ProcessorCase{"AVXAndAESAlone",
                                    Features(false, false, false, false, false, true, true),
                                    {"-XX:UseAVX=2", "-XX:+UseAES", "-XX:+UseAESIntrinsics"}}),
    [](const ::testing::TestParamInfo<ProcessorCase>& Info) { return std::string(Info.param.Name); });

// ---- Class path -----------------------------------------------------------------------------------------

TEST(BuildClassPathTest, SubfoldersFirstThenOwnFilesEachFollowedByTheSeparator) {
    TTempDir Client;
    for (const char* File : {"libraries/a.jar", "libraries/readme.txt", "libraries/sub/b.JAR", "libraries/sub/deeper/c.jar",
                             "libraries/.cache/hidden.jar", "libraries/z.jar", "bin/minecraft.jar", "bin/other.jar"})
        Client.Write(File, "x");
    const std::string Root = Client.Str();
    const std::string& Sep = JVMClassPathSeparator();
    EXPECT_EQ(Sep, LocalClassPathSeparator);
    EXPECT_EQ(BuildClassPath(Root, {"libraries/*.jar", "bin/minecraft.jar"}),
              Root + LocalPath("/libraries/sub/deeper/c.jar") + Sep + Root + LocalPath("/libraries/sub/b.JAR") + Sep + Root +
                  LocalPath("/libraries/a.jar") + Sep + Root + LocalPath("/libraries/z.jar") + Sep + Root +
                  LocalPath("/bin/minecraft.jar") + Sep);
    // A folder that is not there adds nothing.
    EXPECT_EQ(BuildClassPath(Root, {"missing/*.jar"}), "");
}

// ---- Preparation and its refusals -----------------------------------------------------------------------

TEST(PrepareLaunchTest, BuildsTheWholeStartRequest) {
    TTempDir Base;
    Base.Write("clients/main/libraries/x.jar", "x");
    TLaunchParameters Parameters = BaseParameters();
    Parameters.BaseFolder = Base.Str();
    Parameters.Arguments = "--gameDir " + Base.Str() + "/Player%20One --demo";
    TJVMStartRequest Request;
    ASSERT_EQ(PrepareLaunch(Parameters, TCPUFeatures{}, Request), JNIWRAPPER_SUCCESS);
    EXPECT_EQ(Request.LibraryPath,
              Base.Str() + LocalPath("/java/") + Parameters.JVMPath); // the runtime's path as the catalogue gave it
    EXPECT_EQ(Request.JNIVersion, 0x10008);
    EXPECT_EQ(Request.MainClass, "net/minecraft/client/main/Main");
    EXPECT_EQ(Request.GameArguments, (std::vector<std::string>{"--gameDir", Base.Str() + "/Player One", "--demo"}));
    ASSERT_EQ(Request.Options.size(), 7u);
    EXPECT_EQ(Request.Options[4],
              "-Djava.class.path=" + Base.Str() + LocalPath("/clients/main/libraries/x.jar") + LocalClassPathSeparator);

    // The player's own runtime is taken as given.
    Parameters.ExternalJava = true;
    Parameters.JVMPath = "/opt/jdk/lib/server/libjvm.so";
    ASSERT_EQ(PrepareLaunch(Parameters, TCPUFeatures{}, Request), JNIWRAPPER_SUCCESS);
    EXPECT_EQ(Request.LibraryPath, "/opt/jdk/lib/server/libjvm.so");
}

struct UnsafeCase {
    const char* Name;
    void (*Spoil)(TLaunchParameters&);
};
class UnsafeLaunchTest : public ::testing::TestWithParam<UnsafeCase> {};

// Each row: one path from the back end that would lead outside the working folder.
INSTANTIATE_TEST_SUITE_P(
    BackEndPaths, UnsafeLaunchTest,
    ::testing::Values(UnsafeCase{"NoJarMasks", [](TLaunchParameters& P) { P.JarFolders.clear(); }},
                      UnsafeCase{"AbsoluteClient", [](TLaunchParameters& P) { P.ClientFolder = "/etc"; }},
                      UnsafeCase{"ClimbingClient", [](TLaunchParameters& P) { P.ClientFolder = "clients/../.."; }},
                      UnsafeCase{"EmptyClient", [](TLaunchParameters& P) { P.ClientFolder = ""; }},
                      UnsafeCase{"ClimbingJarMask", [](TLaunchParameters& P) { P.JarFolders.push_back("../../*.jar"); }},
                      UnsafeCase{"AbsoluteJarMask", [](TLaunchParameters& P) { P.JarFolders = {"/usr/share/java/*.jar"}; }},
                      UnsafeCase{"ClimbingNatives", [](TLaunchParameters& P) { P.NativesFolder = "natives/../../../lib"; }},
                      UnsafeCase{"AbsoluteAssets", [](TLaunchParameters& P) { P.AssetsFolder = "/tmp/assets"; }},
                      UnsafeCase{"ClimbingJavaFolder", [](TLaunchParameters& P) { P.JavaFolder = ".."; }},
                      UnsafeCase{"AbsoluteJVMPath", [](TLaunchParameters& P) { P.JVMPath = "/tmp/libjvm.so"; }},
                      UnsafeCase{"DriveInJVMPath", [](TLaunchParameters& P) { P.JVMPath = "C:\\jvm.dll"; }}),
    [](const ::testing::TestParamInfo<UnsafeCase>& Info) { return std::string(Info.param.Name); });

TEST_P(UnsafeLaunchTest, IsRefusedBeforeTouchingAnything) {
    TTempDir Base;
    const auto Skins = Base.Write("clients/main/assets/skins/player.png", "png");
    Base.Write("clients/main/libraries/x.jar", "x");
    TLaunchParameters Parameters = BaseParameters();
    Parameters.BaseFolder = Base.Str();
    GetParam().Spoil(Parameters);

    TJVMStartRequest Request;
    EXPECT_EQ(PrepareLaunch(Parameters, TCPUFeatures{}, Request), JNIWRAPPER_INVALID_ARGUMENTS);
    const auto Before = std::filesystem::current_path();
    EXPECT_EQ(LaunchGame(Parameters), JNIWRAPPER_INVALID_ARGUMENTS);
    EXPECT_EQ(std::filesystem::current_path(), Before);
    EXPECT_TRUE(std::filesystem::exists(Skins));
}

TEST(LaunchPathsTest, ThePlayersOwnRuntimeMayBeAnywhere) {
    TLaunchParameters Parameters = BaseParameters();
    Parameters.ExternalJava = true;
    Parameters.JavaFolder = "";
    Parameters.JVMPath = "/usr/lib/jvm/x/lib/server/libjvm.so";
    EXPECT_TRUE(LaunchPathsAreSafe(Parameters));
    // Empty natives and assets folders name the client folder itself.
    Parameters.NativesFolder = Parameters.AssetsFolder = "";
    EXPECT_TRUE(LaunchPathsAreSafe(Parameters));
}

} // namespace
