// The client entry's launch side: template expansion with the entry's, the player's and the runtime's
// values, the in-place FillParams, the refusal of unsafe paths, and the entry's monitoring loop.
#include "core/JavaInformation.h"
#include "core/MinecraftLauncher.h"
#include "core/UserInformation.h"
#include "transport/JSONUtils.h"
#include "util/MainLoopDispatcher.h"
#include "support/LocalPaths.h"
#include "support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

// EXPECT is used because an ASSERT cannot return from a function with a result; on bad text the
// failure is recorded and the caller receives null.
std::unique_ptr<TJSONValue> Parse(const std::string& Text) {
    auto Document = ParseJSONObject(Text);
    EXPECT_NE(Document, nullptr) << Text;
    return Document;
}

// Builds a catalogue entry whose values are still templates, including ${launcher_name}, which the
// tests expect to survive expansion. Folder and port are pasted in without JSON escaping, so they
// must not contain quotes or backslashes.
std::string ClientJSON(const std::string& ClientFolder, const std::string& Port = "25565") {
    return R"({"name":"Main","ip":"127.0.0.1","port":")" + Port + R"(","client_folder":")" + ClientFolder +
           R"(","natives_path":"$client_dir/natives","assets_path":"assets","asset_index":"legacy","version":"1.5.2",)"
           R"("main_class":"demo.Main","arguments":"--username $username --gameDir ${game_directory} --assetsDir ${assets_root} --version $client_version --server $ip:$port --uuid ${auth_uuid} ${launcher_name}",)"
           R"("jars":[{"name":"libraries/*.jar"},{"name":"$version/*.jar"}]})";
}

struct TLaunchFixture : ::testing::Test {
    // Loads entry, player and runtime from JSON as the back end would send them. It may be called
    // again in one test to replace the folders, which the unsafe-path loop relies on.
    void Fill(const std::string& ClientFolder, const std::string& JavaFolder = "java") {
        auto Client = Parse(ClientJSON(ClientFolder));
        Entry.ExtractClientInfo(Client.get(), "http://127.0.0.1:1");
        auto User = Parse(R"({"user_info":{"login":"Steve","access_token":"tok","uuid":"u-1"}})");
        ASSERT_TRUE(UserInfo.ExtractUserInfo(User.get()));
        auto Servers = Parse(R"({"java_info":{"java64_folder":")" + JavaFolder +
                             R"(","jvm64_library_path":"lib/server/libjvm.so","java_version":17}})");
        JavaInfo.ExtractJavaInfo(Servers.get());
    }

    TMinecraftLauncher Entry;
    TUserInfo UserInfo;
    TJavaInfo JavaInfo;
    // The space is deliberate: it shows which placeholders write it as %20 and which keep it.
    const std::string BaseFolder = "/home/Player One/.quarnel";
};

TEST_F(TLaunchFixture, TemplatesExpandWithTheEntryPlayerAndRuntimeValues) {
    Fill("clients/main");
    // $ns_client_dir and ${assets_root} give the space as %20, while $client_dir and $java_runtime
    // keep it. An unknown name such as ${launcher_name} is left as it stands, not emptied or
    // refused.
    EXPECT_EQ(Entry.ExpandTemplate("$username $ns_client_dir ${assets_root} $client_dir $java_runtime ${user_type} "
                                   "${user_properties} $client_version/$version ${launcher_name}",
                                   BaseFolder, UserInfo, JavaInfo),
              "Steve " + LocalPath("/home/Player%20One/.quarnel/clients/main") + " " +
                  LocalPath("/home/Player%20One/.quarnel/clients/main/assets") + " " +
                  LocalPath("/home/Player One/.quarnel/clients/main") + " " +
                  LocalPath("/home/Player One/.quarnel/java/lib/server/libjvm.so") + " legacy [] 1.5.2/1.5.2 ${launcher_name}");
    EXPECT_EQ(Entry.ExpandTemplate("no placeholders", BaseFolder, UserInfo, JavaInfo), "no placeholders");
}

TEST_F(TLaunchFixture, FillParamsExpandsInPlaceAndASecondCallChangesNothing) {
    Fill("clients/main");
    Entry.FillParams(BaseFolder, UserInfo, JavaInfo);
    // A copy, because the second FillParams works on the same entry and a reference would compare
    // the entry with itself.
    const TServerInfo Once = Entry.ServerInfo();
    EXPECT_EQ(Once.JarFolders, (TStringArray{"libraries/*.jar", "1.5.2/*.jar"}));
    EXPECT_EQ(Once.NativesFolder, LocalPath("/home/Player One/.quarnel/clients/main/natives"));
    EXPECT_EQ(Once.Arguments, "--username Steve --gameDir " + LocalPath("/home/Player%20One/.quarnel/clients/main") +
                                  " --assetsDir " + LocalPath("/home/Player%20One/.quarnel/clients/main/assets") +
                                  " --version 1.5.2 --server 127.0.0.1:25565 --uuid u-1 ${launcher_name}");

    // A different base folder makes a repeated expansion visible: if the entry still held folder
    // templates, "/elsewhere" would show up in the results.
    Entry.FillParams("/elsewhere", UserInfo, JavaInfo);
    EXPECT_EQ(Entry.ServerInfo().JarFolders, Once.JarFolders);
    EXPECT_EQ(Entry.ServerInfo().Arguments, Once.Arguments);
    EXPECT_EQ(Entry.ServerInfo().NativesFolder, Once.NativesFolder);
}

// A client folder or runtime folder that climbs out of the working folder is refused before anything is
// expanded: the templates stay as the back end sent them.
TEST_F(TLaunchFixture, LaunchRefusesUnsafePathsBeforeExpanding) {
    struct TCase {
        const char* ClientFolder;
        const char* JavaFolder;
    };
    // Each case spoils one folder and keeps the other valid, so the client folder and the runtime
    // folder are each shown to cause a refusal alone.
    for (const TCase& Case : {TCase{"../outside", "java"}, TCase{"clients/main", "../../bin"}}) {
        SCOPED_TRACE(std::string(Case.ClientFolder) + " " + Case.JavaFolder);
        Fill(Case.ClientFolder, Case.JavaFolder);
        // Taken after Fill and before Launch, so it holds the raw templates; expanded text in the
        // entry would differ from it.
        const TServerInfo Before = Entry.ServerInfo();
        EXPECT_EQ(Entry.Launch(BaseFolder, UserInfo, JavaInfo, 512, false, false), JNIWRAPPER_INVALID_ARGUMENTS);
        EXPECT_EQ(Entry.ServerInfo().Arguments, Before.Arguments);
        EXPECT_EQ(Entry.ServerInfo().JarFolders, Before.JarFolders);
    }
}

// A catalogue of 1.7 KB whose values name one another: the argument line holds 40 "$version", the version
// 40 "$ip", the address 40 "$port", the port 40 "${assets_index_name}" and that 40 letters, 40^5 = 10^8
// bytes expanded. The launch is refused before the text is built, and the entry keeps its templates.
TEST_F(TLaunchFixture, TemplatesThatMultiplyAreRefusedBeforeTheyGrow) {
    const auto Times = [](const std::string& Text) {
        std::string Result;
        for (int Index = 0; Index < 40; ++Index)
            Result += Text;
        return Result;
    };
    const std::string Catalogue = R"({"name":"Main","client_folder":"clients/main","main_class":"demo.Main","version":")" +
                                  Times("$ip") + R"(","ip":")" + Times("$port") + R"(","port":")" +
                                  Times("${assets_index_name}") + R"(","asset_index":")" + Times("x") + R"(","arguments":")" +
                                  Times("$version ") + R"(","jars":[{"name":"libraries/*.jar"}]})";
    ASSERT_LT(Catalogue.size(), 2000u);
    Fill("clients/main");
    // Replaces only the entry; the player and runtime values from Fill stay, since expansion needs
    // them as well.
    Entry.ExtractClientInfo(Parse(Catalogue).get(), "http://127.0.0.1:1");
    // Without this the refusal below could come from the path check and would prove nothing about
    // growth.
    ASSERT_TRUE(Entry.HasSafePaths());
    const TServerInfo Before = Entry.ServerInfo();

    // ExpandTemplate returns an optional: an empty one means the result would be too large, which
    // differs from a template that expands to an empty string.
    EXPECT_EQ(Entry.ExpandTemplate(Before.Arguments, BaseFolder, UserInfo, JavaInfo), std::nullopt);
    EXPECT_EQ(Entry.Launch(BaseFolder, UserInfo, JavaInfo, 512, false, false), JNIWRAPPER_INVALID_ARGUMENTS);
    EXPECT_EQ(Entry.ServerInfo().Arguments, Before.Arguments);
    EXPECT_EQ(Entry.ServerInfo().JarFolders, Before.JarFolders);
    // Two levels of it stay well inside the bound.
    EXPECT_EQ(Entry.ExpandTemplate("$port", BaseFolder, UserInfo, JavaInfo), std::string(1600, 'x'));
}

// A loopback port nobody listens on: bound, then closed again.
std::string ClosedPort() {
    int Port = 0;
    // LoopbackListen reports the chosen port through its argument, so the number can be turned
    // into text only after this call.
    LoopbackClose(LoopbackListen(Port, false));
    return std::to_string(Port);
}

TEST(MinecraftLauncherMonitoring, ReportsUnderItsNumberAndClearStopsTheLoop) {
    // Declared before Entry so that it is destroyed after it: the main loop must still exist while
    // the entry and its monitoring go away.
    TMainLoopScope Loop;
    TMinecraftLauncher Entry;
    auto Client = Parse(ClientJSON("clients/main", ClosedPort()));
    Entry.ExtractClientInfo(Client.get(), "http://127.0.0.1:1");

    int Calls = 0;
    // Both start values are ones the report must change: -1 is not the number passed in, and true
    // is the opposite of what a closed port should give.
    int ReportedIndex = -1;
    bool Active = true;
    Entry.StartMonitoring(3, 200, [&](int Index, const TMonitoringInfo& Info) {
        ++Calls;
        ReportedIndex = Index;
        Active = Info.IsActive;
    });
    EXPECT_TRUE(Entry.MonitoringStatus());
    UIDispatcher().WaitUntil([&] { return Calls > 0; });
    EXPECT_EQ(ReportedIndex, 3);
    EXPECT_FALSE(Active);

    // Clear must come before the test ends: the callback refers to Calls, ReportedIndex and
    // Active, which are destroyed before Entry because they were declared later.
    Entry.Clear();
    EXPECT_FALSE(Entry.MonitoringStatus());
    // Read after Clear, so earlier reports do not matter. Serving the loop for 500 ms then gives a
    // loop still running at the requested 200 time to report again.
    const int AfterClear = Calls;
    Loop.Dispatcher().ServeFor(std::chrono::milliseconds(500));
    EXPECT_EQ(Calls, AfterClear);
}

} // namespace
