// The folder watcher with the kernel's real notifications, and the validator's in-game checks on top of it.
// The test thread is the interface thread: its waits serve the watchers' hand-overs.
#include "ClientTree.h"

#include "integrity/FilesNotifier.h"
#include "support/UnderWine.h"
#include "util/MainLoopDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Forwards to the main loop and counts the hand-overs queued and finished, so a test can see that a
// watcher is waiting for the interface thread, or that a batch has been dealt with.
class TCountingDispatcher final : public TUIDispatcher {
public:
    explicit TCountingDispatcher(TUIDispatcher& Inner) : FInner(Inner) {}
    void Queue(std::function<void()> Work) override {
        ++Queued;
        FInner.Queue([this, Work = std::move(Work)] {
            Work();
            ++Served;
        });
    }
    bool IsUIThread() const override { return FInner.IsUIThread(); }
    void ServeFor(std::chrono::milliseconds Timeout) override { FInner.ServeFor(Timeout); }

    std::atomic<int> Queued{0};
    std::atomic<int> Served{0};

private:
    TUIDispatcher& FInner;
};

// Serves hand-overs until Done holds or a generous limit passes (the limit only keeps a broken build from
// hanging; the changes normally arrive within milliseconds).
bool WaitFor(const std::function<bool()>& Done) {
    const auto Deadline = std::chrono::steady_clock::now() + 10s;
    UIDispatcher().WaitUntil([&] { return Done() || std::chrono::steady_clock::now() > Deadline; });
    return Done();
}

} // namespace

// Wine 8's ReadDirectoryChangesW with bWatchSubtree reports changes in the folder itself and in subfolders
// made after the watch started, never in subfolders that were there before (its wineserver sets inotify
// watches on new subfolders only). Windows reports them all.
const char* const WineMissesOlderSubfolders =
    "Wine 8 reports no change inside a subfolder that existed before the watch started";

class FolderWatchingTest : public TClientTree {
protected:
    void SetUp() override {
        TClientTree::SetUp();
        if (RunningUnderWine())
            GTEST_SKIP() << WineMissesOlderSubfolders; // every case here changes files in client/mods
        SetUIDispatcher(&FCounting);
        // Files named in FUndeletable cannot be deleted, as if the running game held them.
        SetDeleteFailureHook([this](const std::string& Path) {
            std::lock_guard<std::mutex> Guard(FLock);
            return FUndeletable.count(Path) > 0;
        });
    }
    void TearDown() override {
        FValidator.StopFoldersWatching();
        SetUIDispatcher(&FLoop.Dispatcher());
        TClientTree::TearDown();
    }

    void MakeUndeletable(const std::string& Relative) {
        std::lock_guard<std::mutex> Guard(FLock);
        FUndeletable.insert(Full(Relative));
    }

    // Lists 'client/mods/a.jar', checks 'mods' with Mask, validates and starts watching the client.
    void StartWatching(const std::string& Mask, bool Recursive, const std::vector<std::string>& Exclusives = {}) {
        const TJSONValue Files = PutListed({{"client/mods/a.jar", "listed"}});
        Load(FValidator, Files, TJSONValue::array({Checked("mods", Mask, Recursive, Exclusives)}));
        ASSERT_EQ(Validate(FValidator), VALIDATION_STATUS_SUCCESS);
        FValidator.StartFoldersWatching(Full("client"), [this](const std::vector<std::string>& ErrorFiles) {
            EXPECT_TRUE(FLoop.Dispatcher().IsUIThread());
            Reported.insert(Reported.end(), ErrorFiles.begin(), ErrorFiles.end());
        });
        ASSERT_TRUE(FValidator.IsWatching());
    }

    bool WasReported(const std::string& Relative) const {
        return std::find(Reported.begin(), Reported.end(), Full(Relative)) != Reported.end();
    }

    // Every change made before this call has been dealt with once an undeletable file created now has
    // been reported: batches are handled in order. The marker is then taken away again.
    void Flush() {
        const std::string Marker = "client/mods/zz-marker-" + std::to_string(++FMarkers) + ".jar";
        MakeUndeletable(Marker);
        Put(Marker, "marker");
        ASSERT_TRUE(WaitFor([&] { return WasReported(Marker); }));
        Reported.erase(std::remove(Reported.begin(), Reported.end(), Full(Marker)), Reported.end());
        std::filesystem::remove(Full(Marker));
    }

    TMainLoopScope FLoop;
    TCountingDispatcher FCounting{FLoop.Dispatcher()};
    TFilesValidator FValidator;
    std::vector<std::string> Reported; // every path handed to OnFilesMismatching

private:
    std::mutex FLock;
    std::set<std::string> FUndeletable;
    int FMarkers = 0;
};

TEST_F(FolderWatchingTest, AnUnlistedFileCopiedInIsDeletedAtOnceAndNotReported) {
    StartWatching("*.jar", false);
    Put("elsewhere/extra.jar", std::string(300000, 'x'));
    std::filesystem::copy_file(Full("elsewhere/extra.jar"), Full("client/mods/extra.jar"));
    EXPECT_TRUE(WaitFor([&] { return !Exists("client/mods/extra.jar"); }));
    Flush();
    EXPECT_TRUE(Reported.empty());
    EXPECT_EQ(Read("client/mods/a.jar"), "listed");
}

TEST_F(FolderWatchingTest, AnUndeletableFileReachesTheCallbackWithItsFullPath) {
    StartWatching("*.jar", false);
    MakeUndeletable("client/mods/extra.jar");
    Put("client/mods/extra.jar", "held by the game");
    ASSERT_TRUE(WaitFor([&] { return WasReported("client/mods/extra.jar"); }));
    EXPECT_TRUE(Exists("client/mods/extra.jar"));
}

TEST_F(FolderWatchingTest, IgnoresWhatTheMaskOrTheExclusivesLeaveOut) {
    StartWatching("*.jar,*.cfg", true, {"config/forge.cfg"});
    // Anything handed over here would be reported: none of it can be deleted.
    for (const char* Name : {"client/mods/notes.txt", "client/mods/Config/Forge.CFG", "client/mods/config.txt"}) {
        MakeUndeletable(Name);
        Put(Name, "player's own");
    }
    Flush();
    EXPECT_TRUE(Reported.empty());
    EXPECT_EQ(Read("client/mods/Config/Forge.CFG"), "player's own");
}

TEST_F(FolderWatchingTest, ARemovalIsNotChecked) {
    StartWatching("*.jar", false);
    std::filesystem::remove(Full("client/mods/a.jar"));
    Flush();
    EXPECT_TRUE(Reported.empty()); // the next validation finds it missing
}

TEST_F(FolderWatchingTest, ARenamedListedFileReportsItsOldName) {
    StartWatching("*.jar", false);
    std::filesystem::rename(Full("client/mods/a.jar"), Full("client/mods/b.jar"));
    ASSERT_TRUE(WaitFor([&] { return WasReported("client/mods/a.jar") && !Exists("client/mods/b.jar"); }));
    Flush();
    // The old name cannot be deleted any more; the new one could.
    EXPECT_EQ(Reported, std::vector<std::string>{Full("client/mods/a.jar")});
}

TEST_F(FolderWatchingTest, ASubfolderNamedLikeTheMaskIsReported) {
    StartWatching("*.jar", false);
    std::filesystem::create_directory(Full("client/mods/sub.jar"));
    ASSERT_TRUE(WaitFor([&] { return WasReported("client/mods/sub.jar"); }));
}

TEST_F(FolderWatchingTest, SubfoldersCreatedLaterAreWatchedToo) {
    StartWatching("*.jar", true);
    // Created and filled at once: the files may arrive before the new folder's watch does.
    Put("client/mods/new/x.jar", "x");
    Put("client/mods/new/deeper/y.jar", "y");
    EXPECT_TRUE(WaitFor([&] { return !Exists("client/mods/new/x.jar") && !Exists("client/mods/new/deeper/y.jar"); }));
    // And later changes in them are seen as well.
    Put("client/mods/new/deeper/z.jar", "z");
    EXPECT_TRUE(WaitFor([&] { return !Exists("client/mods/new/deeper/z.jar"); }));
    std::filesystem::rename(Full("client/mods/new"), Full("client/mods/moved"));
    Put("client/mods/moved/deeper/w.jar", "w");
    EXPECT_TRUE(WaitFor([&] { return !Exists("client/mods/moved/deeper/w.jar"); }));
    Flush();
    EXPECT_TRUE(Reported.empty());
}

TEST_F(FolderWatchingTest, EveryChangeOfABatchIsExamined) {
    StartWatching("*.jar", false);
    std::vector<std::string> Names;
    for (int Index = 0; Index < 8; ++Index) {
        Names.push_back("client/mods/many-" + std::to_string(Index) + ".jar");
        MakeUndeletable(Names.back());
    }
    // Written while the interface thread serves nothing, so the changes pile up into few batches.
    for (const std::string& Name : Names)
        Put(Name, "x");
    ASSERT_TRUE(WaitFor(
        [&] { return std::all_of(Names.begin(), Names.end(), [&](const std::string& Name) { return WasReported(Name); }); }));
}

TEST_F(FolderWatchingTest, NothingIsTouchedBeforeTheFirstValidation) {
    Load(FValidator, TJSONValue::array({ListEntry("client/mods/a.jar", "a")}), TJSONValue::array({Checked("mods", "*", false)}));
    Put("client/mods/.keep", "");
    FValidator.StartFoldersWatching(Full("client"), [this](const std::vector<std::string>& ErrorFiles) {
        Reported.insert(Reported.end(), ErrorFiles.begin(), ErrorFiles.end());
    });
    Put("client/mods/extra.jar", "x");
    ASSERT_TRUE(WaitFor([&] { return FCounting.Served.load() > 0; }));
    EXPECT_TRUE(Exists("client/mods/extra.jar"));
}

TEST_F(FolderWatchingTest, StoppingWhileABatchWaitsForTheInterfaceThreadDropsIt) {
    StartWatching("*.jar", false);
    Put("client/mods/extra.jar", "x");
    // Not serving: the watcher is now stuck in its hand-over.
    const auto Deadline = std::chrono::steady_clock::now() + 10s;
    while (FCounting.Queued.load() == 0 && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(FCounting.Queued.load(), 0);
    FValidator.StopFoldersWatching();
    EXPECT_FALSE(FValidator.IsWatching());
    EXPECT_TRUE(Exists("client/mods/extra.jar"));
    EXPECT_TRUE(Reported.empty());
}

TEST_F(FolderWatchingTest, TheCallbackMayStopTheWatching) {
    const TJSONValue Files = PutListed({{"client/mods/a.jar", "listed"}});
    Load(FValidator, Files, TJSONValue::array({Checked("mods", "*.jar", false)}));
    ASSERT_EQ(Validate(FValidator), VALIDATION_STATUS_SUCCESS);
    bool Called = false;
    FValidator.StartFoldersWatching(Full("client"), [&](const std::vector<std::string>&) {
        Called = true;
        FValidator.Clear();
    });
    MakeUndeletable("client/mods/extra.jar");
    Put("client/mods/extra.jar", "x");
    ASSERT_TRUE(WaitFor([&] { return Called; }));
    EXPECT_FALSE(FValidator.IsWatching());
}

// ---- The notifier on its own ----

class FilesNotifierTest : public ::testing::Test {
protected:
    TTempDir Folder;
    TMainLoopScope Loop;
};

TEST_F(FilesNotifierTest, StopWatchingReturnsWithoutAFurtherChange) {
    TFilesNotifier Notifier(Folder.Str(), "*", "");
    Notifier.SetOnDirChange([](TFilesNotifier&, const TNotifyStruct&) {});
    Notifier.StartWatching(true, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(Notifier.IsWatching());
    // From another thread, so that a hang fails the test instead of stalling it.
    auto Stopped = std::async(std::launch::async, [&] { Notifier.StopWatching(); });
    EXPECT_EQ(Stopped.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(Notifier.IsWatching());
}

TEST_F(FilesNotifierTest, ReportsNamesBelowTheFolderWithTheirActions) {
    if (RunningUnderWine())
        GTEST_SKIP() << WineMissesOlderSubfolders;
    std::vector<TFileChangesInfo> Seen;
    TFilesNotifier Notifier(Folder.Str(), "", "");
    Notifier.SetOnDirChange([&](TFilesNotifier& Sender, const TNotifyStruct& Batch) {
        EXPECT_EQ(&Sender, &Notifier);
        EXPECT_EQ(Batch.ChangesCount, Batch.Changes.size());
        Seen.insert(Seen.end(), Batch.Changes.begin(), Batch.Changes.end());
    });
    std::filesystem::create_directory(Folder.Path() / "sub");
    Notifier.StartWatching(true, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    Folder.Write("sub/a.jar", "a");
    std::filesystem::rename(Folder.Path() / "sub/a.jar", Folder.Path() / "sub/b.jar");
    std::filesystem::remove(Folder.Path() / "sub/b.jar");
    auto Has = [&](const std::string& Name, std::uint8_t Action) {
        return std::any_of(Seen.begin(), Seen.end(),
                           [&](const TFileChangesInfo& Change) { return Change.FileName == Name && Change.Action == Action; });
    };
    ASSERT_TRUE(WaitFor([&] { return Has("sub/b.jar", FILE_ACTION_REMOVED); }));
    EXPECT_TRUE(Has("sub/a.jar", FILE_ACTION_ADDED));
    EXPECT_TRUE(Has("sub/a.jar", FILE_ACTION_MODIFIED));
    EXPECT_TRUE(Has("sub/a.jar", FILE_ACTION_RENAMED_OLD_NAME));
    EXPECT_TRUE(Has("sub/b.jar", FILE_ACTION_RENAMED_NEW_NAME));
    // A file moved in from outside the watched folder is an addition.
    TTempDir Outside;
    Outside.Write("c.jar", "c");
    std::filesystem::rename(Outside.Path() / "c.jar", Folder.Path() / "c.jar");
    EXPECT_TRUE(WaitFor([&] { return Has("c.jar", FILE_ACTION_ADDED); }));
    Notifier.StopWatching();
}

struct NameFilterCase {
    const char* Mask;
    const char* Exclusives;
    const char* Name;
    bool Passes;
};
class NotifierFilterTest : public ::testing::TestWithParam<NameFilterCase> {};

TEST_P(NotifierFilterTest, MatchesEachMaskPieceAndThenTheExclusions) {
    TTempDir Folder;
    const TFilesNotifier Notifier(Folder.Str(), GetParam().Mask, GetParam().Exclusives);
    EXPECT_EQ(Notifier.NamePasses(GetParam().Name), GetParam().Passes);
}

INSTANTIATE_TEST_SUITE_P(Names, NotifierFilterTest,
                         ::testing::Values(NameFilterCase{"*.jar", "", "mod.JAR", true},
                                           NameFilterCase{"*.jar", "", "notes.txt", false},
                                           NameFilterCase{"*.jar,*.zip", "", "pack.zip", true},
                                           NameFilterCase{"*.jar", "keep.jar", "KEEP.jar", false},
                                           NameFilterCase{"*", "config/forge.cfg,options.txt", "Config/Forge.cfg", false},
                                           NameFilterCase{"*", "config/forge.cfg", "config/forge.cfg.bak", true},
                                           NameFilterCase{"*.jar", "sub/*", "sub/x.jar", false},
                                           // Without a mask every name passes and exclusions are not looked at.
                                           NameFilterCase{"", "x.jar", "x.jar", true}));
