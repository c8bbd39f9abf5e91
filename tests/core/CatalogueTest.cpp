// The server catalogue and the Java information read from "servers_info", with preview pictures served
// by a loopback HTTP server.
#include "CoreTestHelpers.h"
#include "core/BuiltInImages.h"
#include "core/JavaInformation.h"
#include "core/ServersInformation.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TestPaths.h"
#include "util/MainLoopDispatcher.h"

#include "support/LocalPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Gives servers_info documents, written here as JSON text, to TClients and TJavaInfo and checks
// the fields, path marks, previews and resets that result. Parse reports unreadable text as a
// failure but still returns null, so the test goes on with a null document. Previews and downloads
// are answered by loopback servers inside the test process, whose request lists and waiting
// handlers show what was asked for and when. Where an address on port 1 is passed, no entry names
// a preview, so the test needs no server there.
std::unique_ptr<TJSONValue> Parse(const std::string& Text) {
    auto Document = ParseJSONObject(Text);
    EXPECT_NE(Document, nullptr) << Text;
    return Document;
}

// A loopback server for preview pictures that counts what it was asked for.
class PreviewHost {
public:
    // The handler keeps a pointer to this object, so a PreviewHost must stay where it was built.
    // Just one path has a picture; any other gets a 404 page, which plays the part of a missing
    // preview.
    PreviewHost()
        : FServer([this](const TLoopbackRequest& Request) {
              if (Request.Path == "/api/img/x.png")
                  return TLoopbackReply::Text(200, Picture);
              return TLoopbackReply::Text(404, NotFoundPage());
          }) {}
    // The base includes /api, so the relative preview img/x.png has to be appended to it to reach
    // /api/img/x.png. Resolved from the root of the host it would get the 404 page.
    std::string Base() const { return FServer.Address("/api"); }
    std::size_t Requests() const { return FServer.Requests().size(); }
    const std::string Picture = SolidPNG(79, 54, 0x336699FF);

private:
    // Members are built in the order of declaration and destroyed in reverse, so with FServer
    // last, Picture exists before the server can answer and outlives it.
    TLoopbackHTTPServer FServer;
};

} // namespace

TEST(Catalogue, KeepsTheServersInTheirOrderWithTheirFields) {
    PreviewHost Host;
    TClients Clients;
    // The entries mix the forms a field can arrive in: a port as number, text or null, folders
    // with slashes, backslashes or doubled separators, jars without a name or that are no objects,
    // and add-on switches as text or boolean. In the JSON text a doubled backslash stands for a
    // single one.
    const auto ServersInfo = Parse(R"({"servers":[
        {"name":"Первый","info":"Выживание","ip":"127.0.0.1","port":25565,"client_folder":"clients/main",
         "jars":[{"name":"$client_dir/a.jar"},{"other":1},"x"],"natives_path":"$client_dir\\natives",
         "assets_path":"assets//objects","asset_index":"1.12","version":"1.12.2","main_class":"a.b.Main",
         "arguments":"--username ${auth_player_name}","preview":"PREVIEW_MAGIC",
         "checked_folders":[{"path":"mods","mask":"*.jar","recursive":"true"}],
         "addons":[{"id":"a","name":"A","enabled":"TRUE"},{"id":"b","name":"B","enabled":"yes"},{"id":"c","name":"C"},
                   {"id":"d","name":"D","enabled":true}]},
        {"name":"Второй","port":"25566","client_folder":"clients\\second","preview":"img/x.png"},
        {"name":"Третий","port":null,"client_folder":"c3","preview":"img/missing.png"}]})");
    ASSERT_TRUE(Clients.ExtractServersInfo(ServersInfo.get(), Host.Base()));
    ASSERT_EQ(Clients.Count(), 3);
    ASSERT_EQ(Clients.ClientsArray().size(), 3u);
    EXPECT_EQ(Clients.Client(0)->ServerInfo().Name, "Первый");
    EXPECT_EQ(Clients.Client(1)->ServerInfo().Name, "Второй");
    EXPECT_EQ(Clients.Client(2)->ServerInfo().Name, "Третий");
    // An index outside the list, on either side, gives null, so callers can test the pointer
    // instead of the range.
    EXPECT_EQ(Clients.Client(3), nullptr);
    EXPECT_EQ(Clients.Client(-1), nullptr);

    const TServerInfo& First = Clients.Client(0)->ServerInfo();
    EXPECT_EQ(First.Info, "Выживание");
    EXPECT_EQ(First.IP, "127.0.0.1");
    EXPECT_EQ(First.Port, "25565"); // a number kept as its text
    EXPECT_EQ(First.ClientFolder, LocalPath("clients/main"));
    EXPECT_EQ(First.NativesFolder, LocalPath("$client_dir/natives"));
    EXPECT_EQ(First.AssetsFolder, LocalPath("assets/objects"));
    // A jar entry without a name, or one that is no object, still takes its place as an empty
    // string, so three entries in the document give three here.
    EXPECT_EQ(First.JarFolders, (TStringArray{"$client_dir/a.jar", "", ""})); // masks keep their form
    EXPECT_EQ(First.AssetIndex, "1.12");
    EXPECT_EQ(First.Version, "1.12.2");
    EXPECT_EQ(First.MainClass, "a.b.Main");
    EXPECT_EQ(First.Arguments, "--username ${auth_player_name}");
    ASSERT_EQ(First.Addons.size(), 4u);
    EXPECT_EQ(First.Addons[0].Id, "a");
    EXPECT_EQ(First.Addons[0].Name, "A");
    // Text counts as enabled when it reads "true" in any case, and so does the JSON value true.
    // The text "yes" and an absent member both leave the add-on off.
    EXPECT_TRUE(First.Addons[0].Enabled);
    EXPECT_FALSE(First.Addons[1].Enabled);
    EXPECT_FALSE(First.Addons[2].Enabled);
    EXPECT_TRUE(First.Addons[3].Enabled);
    // The validator of the entry must receive the add-ons and checked folders as well, not just
    // the server information.
    EXPECT_EQ(Clients.Client(0)->FilesValidator().AddonsList().size(), 4u);
    ASSERT_EQ(Clients.Client(0)->FilesValidator().CheckingsList().size(), 1u);
    EXPECT_EQ(Clients.Client(0)->FilesValidator().CheckingsList()[0].Mask, "*.jar");

    EXPECT_EQ(Clients.Client(1)->ServerInfo().ClientFolder, LocalPath("clients/second"));
    EXPECT_EQ(Clients.Client(1)->ServerInfo().Port, "25566");
    EXPECT_EQ(Clients.Client(2)->ServerInfo().Port, "");

    // Previews: the built-in picture by name, a relative path from the host base, a missing one.
    TBitmap Magic;
    ASSERT_TRUE(LoadBuiltInImage("PREVIEW_MAGIC", Magic));
    EXPECT_TRUE(Clients.Client(0)->HasPreview());
    EXPECT_EQ(Clients.Client(0)->PreviewBitmap(), Magic);
    EXPECT_TRUE(Clients.Client(1)->HasPreview());
    EXPECT_EQ(Clients.Client(1)->PreviewBitmap(), DecodedPNG(Host.Picture));
    EXPECT_FALSE(Clients.Client(2)->HasPreview());
    // One request was for img/x.png and one for img/missing.png, so a failed preview is not asked
    // for a second time either.
    EXPECT_EQ(Host.Requests(), 2u); // the built-in name needed none
}

TEST(Catalogue, AMissingOrEmptyServerListFails) {
    TClients Clients;
    const auto Full = Parse(R"({"servers":[{"name":"a","client_folder":"c"}]})");
    for (const char* Text : {R"({"servers":[]})", R"({"servers":null})", R"({"servers":{"name":"a"}})", R"({})"}) {
        // A good list is loaded before each bad one, so the checks below show that a failure also
        // removes the entries left from the last success.
        ASSERT_TRUE(Clients.ExtractServersInfo(Full.get(), "http://127.0.0.1:1"));
        const auto ServersInfo = Parse(Text);
        EXPECT_FALSE(Clients.ExtractServersInfo(ServersInfo.get(), "http://127.0.0.1:1")) << Text;
        EXPECT_EQ(Clients.Count(), 0) << Text;
        EXPECT_TRUE(Clients.ClientsArray().empty()) << Text;
    }
    EXPECT_FALSE(Clients.ExtractServersInfo(nullptr, "http://127.0.0.1:1"));
}

TEST(Catalogue, AServerThatIsNoObjectGivesAnEmptyEntryWithoutSafePaths) {
    TClients Clients;
    const auto ServersInfo = Parse(R"({"servers":["text",{"name":"b","client_folder":"b"},null]})");
    // One malformed entry does not fail the whole list. The text and the null each keep their
    // position, so the indexes still match the document, and having no client folder they do not
    // pass the path check.
    ASSERT_TRUE(Clients.ExtractServersInfo(ServersInfo.get(), "http://127.0.0.1:1"));
    ASSERT_EQ(Clients.Count(), 3);
    EXPECT_EQ(Clients.Client(0)->ServerInfo().Name, "");
    EXPECT_FALSE(Clients.Client(0)->HasPreview());
    EXPECT_FALSE(Clients.Client(0)->HasSafePaths());
    EXPECT_TRUE(Clients.Client(1)->HasSafePaths());
    EXPECT_FALSE(Clients.Client(2)->HasSafePaths());
}

TEST(Catalogue, PathsThatLeaveTheWorkingFolderAreKeptButMarkedUnsafe) {
    struct Case {
        const char* Server; // members of the server object
        bool Safe;
        std::string UnsafePath; // the folder in the system's form; a jar's mask as sent
    };
    // Natives and assets folders may be empty, but the client folder may not. That case reports an
    // empty UnsafePath, so an empty path alone does not mean that the check passed; HasSafePaths
    // decides. In clients/../../home the second step up already leaves the working folder, as does
    // the second jar once $client_dir is the folder c. The plain a.jar before it is not the one
    // reported. A drive path is refused whichever system runs the test.
    const Case Cases[] = {
        {R"("client_folder":"clients/main","natives_path":"$client_dir/natives","jars":[{"name":"$client_dir/a.jar"}])", true,
         ""},
        {R"("client_folder":"clients/main","natives_path":"","assets_path":"")", true, ""},
        {R"("client_folder":"")", false, ""},
        {R"("client_folder":"/etc")", false, LocalPath("/etc")},
        {R"("client_folder":"clients/../../home")", false, LocalPath("clients/../../home")},
        {R"("client_folder":"..")", false, ".."},
        {R"("client_folder":"c","natives_path":"/usr/lib")", false, LocalPath("/usr/lib")},
        {R"("client_folder":"c","assets_path":"..\\..\\assets")", false, LocalPath("../../assets")},
        {R"("client_folder":"c","jars":[{"name":"a.jar"},{"name":"$client_dir/../../x.jar"}])", false, "$client_dir/../../x.jar"},
        {R"("client_folder":"C:\\Games")", false, LocalPath("C:/Games")},
    };
    for (const Case& C : Cases) {
        TClients Clients;
        const auto ServersInfo = Parse(std::string(R"({"servers":[{"name":"s",)") + C.Server + "}]}");
        ASSERT_TRUE(Clients.ExtractServersInfo(ServersInfo.get(), "http://127.0.0.1:1")) << C.Server;
        EXPECT_EQ(Clients.Client(0)->HasSafePaths(), C.Safe) << C.Server;
        EXPECT_EQ(Clients.Client(0)->UnsafePath(), C.UnsafePath) << C.Server;
        EXPECT_EQ(Clients.Client(0)->ServerInfo().Name, "s") << C.Server; // the entry is still shown
    }
}

TEST(Catalogue, EntriesAreBuiltAtTheSameTime) {
    // Each preview request waits until all three have arrived; built one after the other, the first would
    // give up and its entry would have no preview.
    std::mutex Lock;
    std::condition_variable Arrived;
    // Lock, Arrived and Count are used by the handler through references and so are declared
    // before the server, which is destroyed first.
    int Count = 0;
    const std::string Picture = SolidPNG(79, 54, 0x112233FF);
    TLoopbackHTTPServer Server([&](const TLoopbackRequest&) {
        std::unique_lock<std::mutex> Guard(Lock);
        ++Count;
        Arrived.notify_all();
        // wait_for releases Lock while it waits, which lets the other handlers in to raise Count.
        // The third arrival finds the condition already met and wakes the other two. If fewer than
        // three requests are open at once, the wait ends after 20 seconds with a 503 and the
        // preview check fails.
        if (!Arrived.wait_for(Guard, std::chrono::seconds(20), [&] { return Count >= 3; }))
            return TLoopbackReply::Text(503, "alone");
        return TLoopbackReply::Text(200, Picture);
    });
    TClients Clients;
    const auto ServersInfo = Parse(R"({"servers":[{"client_folder":"a","preview":"a.png"},{"client_folder":"b","preview":"b.png"},
                                                  {"client_folder":"c","preview":"c.png"}]})");
    ASSERT_TRUE(Clients.ExtractServersInfo(ServersInfo.get(), Server.Address()));
    for (int Index = 0; Index < 3; ++Index)
        EXPECT_TRUE(Clients.Client(Index)->HasPreview()) << Index;
}

TEST(Catalogue, ValidationFlagIsPerEntry) {
    TClients Clients;
    const auto ServersInfo = Parse(R"({"servers":[{"client_folder":"a"},{"client_folder":"b"}]})");
    ASSERT_TRUE(Clients.ExtractServersInfo(ServersInfo.get(), "http://127.0.0.1:1"));
    // The second entry is marked and not the first, so a flag shared between entries would show up
    // on entry 0.
    Clients.Client(1)->SetValidationStatus(true);
    EXPECT_FALSE(Clients.Client(0)->GetValidationStatus());
    EXPECT_TRUE(Clients.Client(1)->GetValidationStatus());
    Clients.Client(1)->Clear();
    EXPECT_FALSE(Clients.Client(1)->GetValidationStatus());
}

TEST(Catalogue, ClearCancelsARunningDownloadAndWaitsForItsEnd) {
    TMainLoopScope Loop;
    TTempDir Dir;
    // This server never answers, so the download cannot end by itself and a finished report can
    // come only from the cancelling.
    TLoopbackHTTPServer Silent([](const TLoopbackRequest&) {
        TLoopbackReply Reply;
        Reply.NeverAnswer = true;
        return Reply;
    });
    TClients Clients;
    const auto ServersInfo = Parse(R"({"servers":[{"client_folder":"a"}]})");
    ASSERT_TRUE(Clients.ExtractServersInfo(ServersInfo.get(), Silent.Address()));
    // Atomic, so that the values can be read here whichever thread runs the callback.
    std::atomic<bool> Finished{false}, Cancelled{false};
    ASSERT_TRUE(Clients.Client(0)->MultiLoader().DownloadList(
        Dir.Str(), Silent.Address(), {{10, "a/file.bin"}}, false,
        [&](const TSummaryDownloadInfo& Summary, const TDownloadInfo&, const THTTPSender*) {
            // Reports before the final one are ignored, because only the last tells whether the
            // download was cancelled.
            if (Summary.IsFinished) {
                Finished = true;
                Cancelled = Summary.IsCancelled;
            }
        }));
    // Clear has to meet a download that is really under way. Without this wait it could run before
    // the request had reached the server, and the test would not cover a transfer in progress.
    UIDispatcher().WaitUntil([&] { return !Silent.Requests().empty(); });
    Clients.Clear();
    // Nothing waits between Clear and these checks, so Clear itself must not return before the
    // final report has been delivered.
    EXPECT_TRUE(Finished);
    EXPECT_TRUE(Cancelled);
    EXPECT_EQ(Clients.Count(), 0);
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "a" / "file.bin"));
}

TEST(JavaInformation, JNIVersionFollowsTheJavaVersion) {
    struct Case {
        int Java;
        std::int32_t JNI;
    };
    // Java 6 and 7 share one JNI number, 8 and 9 have their own, and from 10 on the number stays
    // at 0x000a0000, so 21 gives the same as 10. Versions below 6, zero and negative ones
    // included, give 0.
    for (const Case& C :
         {Case{6, 0x00010006}, Case{7, 0x00010006}, Case{8, 0x00010008}, Case{9, 0x00090000}, Case{10, 0x000a0000},
          Case{11, 0x000a0000}, Case{17, 0x000a0000}, Case{21, 0x000a0000}, Case{5, 0}, Case{0, 0}, Case{-8, 0}}) {
        TJavaInfo Java;
        const auto ServersInfo = Parse(R"({"java_info":{"java64_folder":"java","jvm64_library_path":"lib/server/libjvm.so",
                                                        "java_version":)" +
                                       std::to_string(C.Java) + "}}");
        Java.ExtractJavaInfo(ServersInfo.get());
        EXPECT_EQ(Java.JavaParameters().JavaVersion, C.Java);
        EXPECT_EQ(Java.JavaParameters().JNIVersion, C.JNI) << C.Java;
        // The mapping must be the same on both ways in: a version read from the document and one
        // passed along with the player's own library path.
        TJavaInfo Own;
        Own.SetJVMPath("/opt/jdk/lib/server/libjvm.so", C.Java);
        EXPECT_EQ(Own.JavaParameters().JNIVersion, C.JNI) << C.Java;
        EXPECT_TRUE(Own.ExternalJava());
        EXPECT_EQ(Own.JavaParameters().JVMPath, "/opt/jdk/lib/server/libjvm.so");
    }
}

TEST(JavaInformation, ReadsTheBackEndsRuntimeOrSwitchesToTheOwnOne) {
    TJavaInfo Java;
    const auto WithJava = Parse(R"({"java_info":{"java64_folder":"java\\jre64","jvm64_library_path":"lib//server\\libjvm.so",
        "java_version":17,"jvm64_arguments":"-Xss1M","checked_folders":[{"path":"lib","mask":"*"}]}})");
    Java.ExtractJavaInfo(WithJava.get());
    EXPECT_FALSE(Java.ExternalJava());
    EXPECT_TRUE(Java.HasSafePaths());
    EXPECT_EQ(Java.JavaParameters().JavaFolder, LocalPath("java/jre64"));
    // The library path is kept as sent apart from its separators; the Java folder is not put in
    // front of it.
    EXPECT_EQ(Java.JavaParameters().JVMPath, LocalPath("lib/server/libjvm.so"));
    EXPECT_EQ(Java.JavaParameters().Arguments, "-Xss1M");
    EXPECT_EQ(Java.JavaParameters().JNIVersion, 0x000a0000);
    EXPECT_EQ(Java.FilesValidator().CheckingsList().size(), 1u);

    // Java still holds the runtime read above, so the first round also shows that its checked
    // folders, library path and JNI version are dropped. A java_info that is null or text counts
    // the same as an absent one.
    for (const char* Text : {R"({"servers":[]})", R"({"java_info":null})", R"({"java_info":"java"})"}) {
        const auto Without = Parse(Text);
        Java.ExtractJavaInfo(Without.get());
        EXPECT_TRUE(Java.ExternalJava()) << Text;
        EXPECT_TRUE(Java.FilesValidator().CheckingsList().empty()) << Text;
        EXPECT_EQ(Java.JavaParameters().JNIVersion, 0) << Text;
        EXPECT_EQ(Java.JavaParameters().JVMPath, "") << Text;
    }
    // A null document is not treated like a document without java_info: the switch to the player's
    // own runtime is not made, and the flag left set by the loop goes back to false.
    Java.ExtractJavaInfo(nullptr);
    EXPECT_FALSE(Java.ExternalJava());
}

TEST(JavaInformation, ClearKeepsVersionAndFolderAndFreesTheRuntime) {
    TJavaInfo Java;
    const auto ServersInfo = Parse(R"({"java_info":{"java64_folder":"java","jvm64_library_path":"x.so","java_version":8}})");
    Java.ExtractJavaInfo(ServersInfo.get());
    Java.SetValidationStatus(true, 2);
    EXPECT_TRUE(Java.GetValidationStatus());
    EXPECT_EQ(Java.GetValidationClientID(), 2);
    Java.Clear();
    // After Clear the version is still 8 but the JNI number derived from it is 0, so the two no
    // longer belong together until a runtime is set again.
    EXPECT_EQ(Java.JavaParameters().JavaVersion, 8);
    EXPECT_EQ(Java.JavaParameters().JavaFolder, "java");
    EXPECT_EQ(Java.JavaParameters().JVMPath, "");
    EXPECT_EQ(Java.JavaParameters().JNIVersion, 0);
    EXPECT_FALSE(Java.GetValidationStatus());
    // No client is marked by -1, since 0 is the index of the first one.
    EXPECT_EQ(Java.GetValidationClientID(), -1);
}

TEST(JavaInformation, RuntimePathsOutsideTheWorkingFolderAreUnsafe) {
    // Each row breaks one rule: an absolute Java folder, a library path that climbs out, an empty
    // Java folder, an absolute library path.
    for (const char* Members : {R"("java64_folder":"/usr/lib/jvm","jvm64_library_path":"lib/server/libjvm.so")",
                                R"("java64_folder":"java","jvm64_library_path":"../../../usr/lib/libjvm.so")",
                                R"("java64_folder":"","jvm64_library_path":"libjvm.so")",
                                R"("java64_folder":"java","jvm64_library_path":"/lib/libjvm.so")"}) {
        TJavaInfo Java;
        const auto ServersInfo = Parse(std::string(R"({"java_info":{)") + Members + R"(,"java_version":17}})");
        Java.ExtractJavaInfo(ServersInfo.get());
        EXPECT_FALSE(Java.HasSafePaths()) << Members;
        // An absolute path passes here although the same kind was refused above, because the limit
        // applies to paths sent by the back end. The refused values read just before must no
        // longer count once the own runtime is set.
        Java.SetJVMPath("/usr/lib/jvm/default-java/lib/server/libjvm.so", 17); // the player's own runtime
        EXPECT_TRUE(Java.HasSafePaths()) << Members;
    }
}
