// The game page as the player uses it, against the reference back end: the server panels and the choice
// of the server played last, the server menu with its add-ons, folder and erase items, the checks of
// "Играть" before anything starts, the download as a panel shows it (speed, time, files, a drag of the
// window), pausing, resuming and stopping from the panel, the launch's refusal of a missing runtime
// library, and the monitoring results on the lamps.
#include "WindowFixture.h"

#include "core/LauncherAPI.h"
#include "transport/JSONUtils.h"
#include "util/RegistryUtils.h"
#include "util/SystemInfo.h"

#include <QUrl>
#include <QAction>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include <cmath>
#include <fstream>

namespace {

const QString Login = QStringLiteral("Steve");
const QString Password = QStringLiteral("correct horse");
// The constant is 64 bits wide, so products such as 16384 * MiB (17179869184) are computed in 64
// bits and do not wrap.
constexpr std::uint64_t MiB = 1048576;

// Builds one catalogue entry. The info line is derived from the name, so tests can expect "Сервер
// Магия" for "Магия" without spelling it out in the catalogue.
nlohmann::json ServerEntry(const char* Name, const char* Folder, nlohmann::json Extra = nlohmann::json::object()) {
    nlohmann::json Entry = {{"name", Name}, {"info", std::string("Сервер ") + Name}, {"client_folder", Folder}};
    // A merge patch adds the keys of Extra or replaces those set above; a key given as null would
    // be removed. The default empty object changes nothing.
    Entry.merge_patch(Extra);
    return Entry;
}

// Tests on this fixture share one order: write the catalogue and files, set the registry values,
// then CreateForm() and LogIn(). The helpers below look panels and menus up afresh through Form,
// so they work only after that.
class GamePage : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The account has to exist before any test logs in. A failed assertion here also keeps the
        // test body from running.
        ASSERT_TRUE(Server.AddUser(Login.toStdString(), Password.toStdString()));
    }

    void TearDown() override {
        // The hook is installed through a free function, not on an object of the fixture, so it is
        // taken off here. TearDown runs even when an assertion ended the test early.
        SetMemoryStatusHook(nullptr);
        WindowTest::TearDown();
    }

    // This overload hides the base class's one, so the qualified name is needed to reach it.
    void LogIn() { WindowTest::LogIn(Login, Password); }

    // A client folder of the back end with its files, and the sealed lists of every folder.
    void ServeClient(const std::string& Folder, const std::map<std::string, std::string>& Files) {
        // Paths are relative to the client folder. The catalogue must already be written, because
        // it is read back below to find the folders that need a list.
        for (const auto& [Path, Content] : Files) {
            const auto Full = Server.WwwDir() / "data" / Folder / Path;
            std::filesystem::create_directories(Full.parent_path());
            // An output stream does not create folders, hence the step before. The temporary
            // closes at the end of the statement, so the content is on disk before the lists are
            // made, and binary mode keeps the sizes exact.
            std::ofstream(Full, std::ios::binary) << Content;
        }
        // Every client folder of the catalogue gets a list (an empty folder an empty one).
        const nlohmann::json Catalogue = Server.ReadCatalogue();
        // The catalogue is const, so operator[] cannot insert a key that is absent: "servers" and
        // each "client_folder" have to be there.
        for (const auto& Entry : Catalogue["servers"])
            std::filesystem::create_directories(Server.WwwDir() / "data" / Entry["client_folder"].get<std::string>());
        std::string Output;
        // Runs last because the lists describe the files as they are now. A failure leaves only
        // this helper, not the calling test; the tool's output goes into the message.
        ASSERT_EQ(Server.RunTool({"make-lists"}, {}, Output), 0) << Output;
    }

    TServerPanel* Panel(int Index) {
        TServerPanel* Found = Form->ServerPanel(Index);
        // The ASSERT macros need a function returning void, so a missing panel is recorded as a
        // failure and the null pointer still goes back to the caller.
        EXPECT_NE(Found, nullptr) << Index;
        return Found;
    }

    // Asks for the panel's menu as a right click does; the menu when it opened, else null.
    QMenu* OpenMenu(int Index) {
        TServerPanel* Target = Panel(Index);
        const QPoint At = Target->rect().center();
        QContextMenuEvent Event(QContextMenuEvent::Mouse, At, Target->mapToGlobal(At));
        // sendEvent returns after the handler has run, so the menu's state can be read at once.
        // This relies on the panel opening its menu without waiting for it to close.
        QApplication::sendEvent(Target, &Event);
        QMenu* Menu = Target->findChild<QMenu*>(QStringLiteral("ServersPopupMenu"));
        // A menu object may remain from an earlier opening, so finding it proves nothing; only a
        // visible one counts as opened. Tests also use the null result to show that a menu was
        // refused.
        return Menu != nullptr && Menu->isVisible() ? Menu : nullptr;
    }

    // Separators become "-", so one comparison of the list checks the texts, their order and the
    // grouping.
    static std::vector<QString> ItemTexts(QMenu* Menu) {
        std::vector<QString> Texts;
        for (QAction* Item : Menu->actions())
            Texts.push_back(Item->isSeparator() ? QStringLiteral("-") : Item->text());
        return Texts;
    }

    // Returns the first action whose text matches exactly. Without a match the failure is recorded
    // and null is returned, so callers that go on have to check the pointer.
    static QAction* Item(QMenu* Menu, const QString& Text) {
        for (QAction* Candidate : Menu->actions())
            if (Candidate->text() == Text)
                return Candidate;
        ADD_FAILURE() << Text.toStdString();
        return nullptr;
    }

    // Picks an item as the player does: the menu closes, then the item acts.
    static void Choose(QMenu* Menu, const QString& Text) {
        // Menu must not be null here. The action is looked up first and triggered after the close,
        // which works because closing leaves the menu and its actions alive; tests go on reading
        // the same menu afterwards.
        QAction* Chosen = Item(Menu, Text);
        Menu->close();
        if (Chosen != nullptr)
            Chosen->trigger();
    }

    // Press and release are separate so that a test can look at the state between them, or let go
    // at another place than it pressed.
    static void Press(QWidget* Widget, QPoint At) { QTest::mousePress(Widget, Qt::LeftButton, Qt::NoModifier, At); }
    static void Release(QWidget* Widget, QPoint At) { QTest::mouseRelease(Widget, Qt::LeftButton, Qt::NoModifier, At); }

    // Keeps the order in which the boxes were shown, so comparing the whole list also catches an
    // extra, missing or misplaced message.
    std::vector<QString> BoxTexts() const {
        std::vector<QString> Texts;
        for (const TMessageBox& Box : Boxes.Shown)
            Texts.push_back(Box.Text);
        return Texts;
    }

    // A path in the test's own folder, where no file is put. The same string is typed into the JVM
    // field and expected in the refusal, so both have to come from here.
    std::string MissingLibrary() const { return (Dir.Path() / "no-java" / "libjvm.so").string(); }
};

TEST_F(GamePage, PanelsShowTheirServersAndTheLastOfTwoEqualNamesIsSelected) {
    Server.WriteCatalogue({{"servers",
                            {ServerEntry("Классика", "clients/classic", {{"preview", "PREVIEW_CLASSIC"}}),
                             ServerEntry("Магия", "clients/magic"), ServerEntry("Классика", "clients/classic2")}}});
    // The name has to be in the store before the window fills its list. Entries 0 and 2 both match
    // it, and the expected choice is index 2.
    ASSERT_TRUE(WriteRegString(Settings.RegistryKeyName, "LastServer", "Классика", KEY_WRITE));
    CreateForm();
    LogIn();
    ASSERT_EQ(Form->ServerPanelCount(), 3);
    EXPECT_EQ(Form->SelectedClientNumber(), 2);
    const std::vector<SERVER_PANEL_VIEW> Views = {Panel(0)->View(), Panel(1)->View(), Panel(2)->View()};
    // Comparing all the views at once also proves that the other match, panel 0, is not shown as
    // selected.
    EXPECT_EQ(Views,
              (std::vector<SERVER_PANEL_VIEW>{SERVER_PANEL_VIEW_NORMAL, SERVER_PANEL_VIEW_NORMAL, SERVER_PANEL_VIEW_SELECTED}));
    EXPECT_EQ(Panel(1)->NameText(), QStringLiteral("Магия"));
    EXPECT_EQ(Panel(1)->InfoText(), QStringLiteral("Сервер Магия"));
    EXPECT_FALSE(Panel(1)->DownloadPanelVisible());
    EXPECT_EQ(Panel(1)->LampColor(), QColor::fromRgba(TServerPanel::NeutralLampColor));
    // One under the other, none over another.
    EXPECT_LT(Panel(0)->geometry().bottom(), Panel(1)->geometry().top());
    // bottom() is the last row inside the rectangle, so panels that touch pass: with a top of 0
    // and a height of 60 it gives 59, and the next panel may start at 60.
    EXPECT_LT(Panel(1)->geometry().bottom(), Panel(2)->geometry().top());

    // A click selects; the opacity follows the view.
    QTest::mouseClick(Panel(1), Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
    // Selecting one panel has to release the former one, so both panels are checked, by view and
    // by opacity.
    EXPECT_EQ(Form->SelectedClientNumber(), 1);
    EXPECT_EQ(Panel(1)->View(), SERVER_PANEL_VIEW_SELECTED);
    EXPECT_EQ(Panel(2)->View(), SERVER_PANEL_VIEW_NORMAL);
    EXPECT_DOUBLE_EQ(Panel(1)->PanelOpacity(), TServerPanel::SelectedOpacity);
    EXPECT_DOUBLE_EQ(Panel(2)->PanelOpacity(), TServerPanel::NormalOpacity);
    // The pointer over a normal panel brightens it in a short animation.
    QEnterEvent Enter(QPointF(5, 5), QPointF(5, 5), Panel(0)->mapToGlobal(QPointF(5, 5)));
    // The enter and leave events are sent straight to the panel, so the test does not depend on
    // where the real pointer is.
    QApplication::sendEvent(Panel(0), &Enter);
    // The opacity is compared exactly, so the animation has to end on the constant itself and not
    // merely near it.
    EXPECT_TRUE(WaitFor([&] { return Panel(0)->PanelOpacity() == TServerPanel::NormalHoverOpacity; }, 2));
    QEvent Leave(QEvent::Leave);
    QApplication::sendEvent(Panel(0), &Leave);
    EXPECT_TRUE(WaitFor([&] { return Panel(0)->PanelOpacity() == TServerPanel::NormalOpacity; }, 2));
}

TEST_F(GamePage, TheServerMenuHoldsTheFixedItemsThenTheServersAddonsEachWithItsOwnState) {
    // The enabled flag is a string in the catalogue, not a JSON boolean. This same add-on is given
    // to servers 1 and 2, which therefore share one stored value under its id.
    const nlohmann::json OptiFine = {{"id", "optifine"}, {"name", "OptiFine HD"}, {"enabled", "true"}};
    const nlohmann::json Shaders = {{"id", "shaders"}, {"name", ""}, {"enabled", "false"}};
    Server.WriteCatalogue(
        {{"servers",
          {ServerEntry("Классика", "clients/classic"), ServerEntry("Магия", "clients/magic", {{"addons", {OptiFine, Shaders}}}),
           ServerEntry("Индустрия", "clients/industrial", {{"addons", {OptiFine}}})}}});
    // The store key is "addon_" followed by the add-on's id. It is written before login, because
    // the servers take their add-on states when the list is filled.
    ASSERT_TRUE(WriteRegString(Settings.RegistryKeyName, "addon_optifine", "false", KEY_WRITE));
    CreateForm();
    LogIn();

    QMenu* Plain = OpenMenu(0);
    ASSERT_NE(Plain, nullptr);
    EXPECT_TRUE(Form->IsPopup());
    // A server without add-ons gets no trailing separator either.
    EXPECT_EQ(ItemTexts(Plain), (std::vector<QString>{QStringLiteral("Открыть папку"), QStringLiteral("Обновить клиент"),
                                                      QStringLiteral("Стереть клиент")}));
    Plain->close();

    // Opening a menu selects its server; an add-on without a name shows its id; the store's "false" wins
    // over the back end's default.
    QMenu* WithAddons = OpenMenu(1);
    ASSERT_NE(WithAddons, nullptr);
    EXPECT_EQ(Form->SelectedClientNumber(), 1);
    EXPECT_EQ(ItemTexts(WithAddons), (std::vector<QString>{QStringLiteral("Открыть папку"), QStringLiteral("Обновить клиент"),
                                                           QStringLiteral("Стереть клиент"), QStringLiteral("-"),
                                                           QStringLiteral("OptiFine HD"), QStringLiteral("shaders")}));
    // The two items are unchecked for different reasons: this one has a stored "false" against a
    // default of "true", while the next has nothing stored and its default is "false".
    EXPECT_FALSE(Item(WithAddons, QStringLiteral("OptiFine HD"))->isChecked());
    EXPECT_FALSE(Item(WithAddons, QStringLiteral("shaders"))->isChecked());

    Choose(WithAddons, QStringLiteral("OptiFine HD"));
    // A toggle is written to the store at once, and the item's own check mark follows it.
    EXPECT_EQ(Stored("addon_optifine"), "true");
    EXPECT_TRUE(Item(WithAddons, QStringLiteral("OptiFine HD"))->isChecked());
    // The other server's copy was frozen when it was bound.
    QMenu* Other = OpenMenu(2);
    ASSERT_NE(Other, nullptr);
    // The store already holds "true" for this id, yet this menu still shows the state it had
    // before the toggle.
    EXPECT_FALSE(Item(Other, QStringLiteral("OptiFine HD"))->isChecked());
    Other->close();

    // The second toggle starts from this menu's own checked state, so it writes "false" again and
    // the pair leaves the store as it began.
    WithAddons = OpenMenu(1);
    ASSERT_NE(WithAddons, nullptr);
    Choose(WithAddons, QStringLiteral("OptiFine HD"));
    EXPECT_EQ(Stored("addon_optifine"), "false");
    EXPECT_FALSE(Item(WithAddons, QStringLiteral("OptiFine HD"))->isChecked());
    EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(GamePage, TheFolderAndEraseItemsActOnTheirOwnClientsFolder) {
    Server.WriteCatalogue({{"servers", {ServerEntry("Классика", "clients/classic"), ServerEntry("Магия", "clients/magic")}}});
    CreateForm();
    LogIn();
    const auto Working = Home() / ".Quarnel_Project";

    QMenu* Menu = OpenMenu(1);
    ASSERT_NE(Menu, nullptr);
    Choose(Menu, QStringLiteral("Открыть папку"));
    // No download has run, so the folder is not there from one; it still has to exist once the
    // item has acted.
    EXPECT_TRUE(std::filesystem::is_directory(Working / "clients/magic"));
    ASSERT_EQ(OpenedAddresses.size(), 1u);
    EXPECT_EQ(OpenedAddresses[0], QUrl::fromLocalFile(QString::fromStdWString((Working / "clients/magic").wstring())).toString());

    // The player's own file beside the client folder, and one inside it.
    std::filesystem::create_directories(Working / "clients/classic/saves");
    std::ofstream(Working / "clients/classic/saves/world.dat") << "world";
    std::ofstream(Working / "clients/notes.txt") << "mine";

    // The scripted answer stands for the player choosing No. One box in total then means that the
    // refusal is followed by neither an erase nor another message.
    Boxes.Answers = {false};
    Choose(OpenMenu(0), QStringLiteral("Стереть клиент"));
    ASSERT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_EQ(Boxes.Shown[0].Caption, QStringLiteral("Внимание!"));
    EXPECT_EQ(Boxes.Shown[0].Icon, MESSAGE_ICON_QUESTION);
    EXPECT_TRUE(Boxes.Shown[0].YesNo);
    EXPECT_EQ(Boxes.Shown[0].Text, QStringLiteral("Вы действительно хотите стереть все файлы из папки с клиентом?"));
    EXPECT_TRUE(Boxes.Shown[0].DefaultNo); // Enter keeps the files
    EXPECT_TRUE(std::filesystem::exists(Working / "clients/classic/saves/world.dat"));

    Boxes.Answers = {true};
    Choose(OpenMenu(0), QStringLiteral("Стереть клиент"));
    // One question for each of the two attempts: a successful erase reports nothing.
    EXPECT_EQ(Boxes.Shown.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory(Working / "clients/classic"));
    // The client folder itself stays and only its content goes. The file in the parent folder and
    // the neighbouring client's folder are checked to show that the erase does not reach beyond
    // it.
    EXPECT_TRUE(std::filesystem::is_empty(Working / "clients/classic"));
    EXPECT_TRUE(std::filesystem::exists(Working / "clients/notes.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(Working / "clients/magic"));
}

TEST_F(GamePage, EraseRefusesAClientFolderThatIsTheWorkingFolderOrAbove) {
    Server.WriteCatalogue({{"servers", {ServerEntry("Классика", "clients/classic")}}});
    CreateForm();
    LogIn();
    // The reference back end refuses to send such folders; a catalogue from another back end could hold
    // them, so the window's core is given one as such a reply would fill it.
    const auto Catalogue = ParseJSONObject(R"({"servers":[{"name":"Вверх","client_folder":".."},
                                                          {"name":"Пусто","client_folder":""}]})");
    // Fills the client list directly, after the login has already built panels from the valid
    // catalogue. The panels have to be rebuilt next, or they would still show the old single
    // entry.
    ASSERT_TRUE(Form->LauncherAPI().Clients().ExtractServersInfo(Catalogue.get(), Server.ApiBase()));
    Form->BuildServerList();
    ASSERT_EQ(Form->ServerPanelCount(), 2);
    const auto Working = Home() / ".Quarnel_Project";
    std::filesystem::create_directories(Working / "clients");
    // One marker lies in each folder at risk. The name ".." leads from the working folder to the
    // home folder, and the empty name leads to the working folder itself.
    std::ofstream(Working / "clients/keep.txt") << "working folder";
    std::ofstream(Home() / "keep.txt") << "home";

    for (int Index : {0, 1}) {
        Boxes.Shown.clear();
        Boxes.Answers = {true};
        Choose(OpenMenu(Index), QStringLiteral("Стереть клиент"));
        // The player is asked first and answers Yes; the second box is the refusal. Both markers
        // must survive for either index.
        ASSERT_EQ(Boxes.Shown.size(), 2u) << Index;
        EXPECT_EQ(Boxes.Shown[1].Caption, QStringLiteral("Ошибка!"));
        EXPECT_EQ(Boxes.Shown[1].Text,
                  QStringLiteral("Папка клиента указана неверно: она должна лежать внутри рабочей папки. Ничего не стёрто."));
        EXPECT_TRUE(std::filesystem::exists(Working / "clients/keep.txt")) << Index;
        EXPECT_TRUE(std::filesystem::exists(Home() / "keep.txt")) << Index;
    }
    // Opening the folder follows the same rule: for ".." no address may be handed on.
    OpenedAddresses.clear();
    Choose(OpenMenu(0), QStringLiteral("Открыть папку"));
    EXPECT_TRUE(OpenedAddresses.empty());
}

// ---- "Играть": the checks before anything starts ------------------------------------------------------

struct TPlayCheckCase {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* Name;
    // Java version and RAM are text because they are typed into the fields as they stand, which
    // allows empty and oversized input.
    const char* JavaVersion;
    const char* RAM;
    // Free memory as the hook reports it, in MiB; the test multiplies it into bytes.
    std::uint64_t AvailableMiB;
    std::vector<QString> Messages; // before the flow starts
    bool Plays;                    // the flow runs to the launch (which refuses the missing library)
};

class GamePagePlayChecks : public GamePage, public ::testing::WithParamInterface<TPlayCheckCase> {};

// The texts are compared whole, including the \r\n between the tips.
const QString MemoryRefusal = QStringLiteral(
    "Недостаточно памяти для запуска игры!\r\nСовет 1: Попробуйте закрыть Google Chrome, Skype, Acrobat Reader, а так же "
    "другие неиспользуемые программы.\r\nСовет 2: Уменьшите количество памяти в настройках.\r\nСовет 3: Завершите через "
    "Диспетчер Задач зависший процесс игры.");
const QString RAMWarning = QStringLiteral("Установленного количества оперативной памяти может быть недостаточно для запуска "
                                          "Minecraft. Рекомендуется установить в настройках как минимум 512 мегабайт RAM.");

TEST_P(GamePagePlayChecks, StopOrGoOn) {
    const TPlayCheckCase& Case = GetParam();
    Server.WriteCatalogue({{"servers", {ServerEntry("Классика", "clients/classic"), ServerEntry("Магия", "clients/magic")}}});
    ServeClient("clients/classic", {{"bin/game.jar", "game bytes"}});
    // Copied into a local that the hook captures by value: the hook stays installed until
    // TearDown, when this function's variables are already gone.
    const std::uint64_t Available = Case.AvailableMiB * MiB;
    // The platform layer's memory reading, as a machine with that much free memory gives it.
    SetMemoryStatusHook([Available](TMemoryStatus& Status) {
        // The total is above the free memory of every case, so the reading stays consistent.
        Status.TotalPhysical = 16384 * MiB;
        Status.AvailablePhysical = Available;
        return true;
    });
    CreateForm();
    LogIn();
    Type("JavaVersionEdit", QString::fromUtf8(Case.JavaVersion));
    Type("RAMEdit", QString::fromUtf8(Case.RAM));
    Type("JVMPathEdit", QString::fromStdString(MissingLibrary()));

    Click("PlayButton");
    auto* PlayButton = Find<QPushButton>("PlayButton");
    // These checks finish within the click, so nothing is waited for. The other panel staying
    // normal and the fields staying enabled show that the flow never started.
    if (!Case.Plays) {
        EXPECT_EQ(BoxTexts(), Case.Messages);
        EXPECT_TRUE(PlayButton->isEnabled());
        EXPECT_EQ(Panel(1)->View(), SERVER_PANEL_VIEW_NORMAL);
        EXPECT_EQ(Panel(0)->InfoText(), QStringLiteral("Сервер Классика"));
        EXPECT_TRUE(Find<QLineEdit>("WorkingFolderEdit")->isEnabled());
        return;
    }
    // Once the flow runs, the play button and the working folder are locked and the other server
    // is disabled, so neither the folder nor the choice can change under it.
    EXPECT_FALSE(PlayButton->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>("WorkingFolderEdit")->isEnabled());
    EXPECT_EQ(Panel(0)->View(), SERVER_PANEL_VIEW_SELECTED);
    EXPECT_EQ(Panel(1)->View(), SERVER_PANEL_VIEW_DISABLED);
    EXPECT_EQ(Form->SelectedToPlayClientNumber(), 0);
    // Lists, validation, download, lists and validation again, then the launch, whose first check refuses
    // the library that is not there; the launcher stays usable.
    ASSERT_TRUE(WaitFor([&] { return PlayButton->isEnabled(); }));
    // Messages from the checks come first, then the launch's refusal. With 256 MB of RAM that
    // makes two boxes: the warning and the missing library.
    std::vector<QString> Expected = Case.Messages;
    Expected.push_back(QStringLiteral("Библиотека jvm.dll не найдена по расположению:\r\n") +
                       QString::fromStdString(MissingLibrary()));
    EXPECT_EQ(BoxTexts(), Expected);
    // The file proves that the run went through the download and did not stop before it.
    EXPECT_TRUE(std::filesystem::exists(Home() / ".Quarnel_Project/clients/classic/bin/game.jar"));
    EXPECT_FALSE(Panel(0)->DownloadPanelVisible());
    EXPECT_EQ(Panel(0)->NameText(), QStringLiteral("Классика"));
    EXPECT_EQ(Panel(0)->InfoText(), QStringLiteral("Сервер Классика"));
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(ExitCodes.empty());
}

// The memory cases lie on both sides of the limit: a 512 MiB heap with 600 free leaves 88, below
// 128, and is refused; 700 leaves 188 and goes on. 99999999999 does not fit a 32-bit integer and
// gets the same message as an empty field. A heap of 256 only warns, while 15 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, GamePagePlayChecks,
    ::testing::Values(
        TPlayCheckCase{"NoJavaVersion", "", "1024", 8192, {QStringLiteral("Введите корректную версию Java!")}, false},
        TPlayCheckCase{"NoRAM", "17", "", 8192, {QStringLiteral("Введите корректную величину RAM!")}, false},
        TPlayCheckCase{
            "RAMBeyondTheIntegerRange", "17", "99999999999", 8192, {QStringLiteral("Введите корректную величину RAM!")}, false},
        TPlayCheckCase{"LessThan128MiBBesidesTheHeap", "17", "512", 600, {MemoryRefusal}, false},
        TPlayCheckCase{"EnoughBesidesTheHeap", "17", "512", 700, {}, true},
        TPlayCheckCase{"SmallHeapWarnsAndGoesOn", "17", "256", 8192, {RAMWarning}, true},
        TPlayCheckCase{"BelowTheJVMsInitialHeapIsRefused",
                       "17",
                       "15",
                       8192,
                       {QStringLiteral("Игра не запустится с 15 мегабайтами RAM: Java начинает работу с 256 мегабайт. "
                                       "Установите в настройках как минимум 512 мегабайт RAM.")},
                       false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- The download on its panel ----------------------------------------------------------------------------

TMultiLoaderDownloadInfo Progress(float Speed, float RemainingTime, int FilesDownloaded, int FilesCount, std::uint64_t Downloaded,
                                  std::uint64_t FullSize) {
    // Only the summary's numbers are filled in. A test that needs a paused or finished record sets
    // that flag on the result.
    TMultiLoaderDownloadInfo Info;
    TSummaryDownloadInfo& Summary = Info.SummaryDownloadInfo;
    Summary.Speed = Speed;
    Summary.RemainingTime = RemainingTime;
    Summary.FilesDownloaded = FilesDownloaded;
    Summary.FilesCount = FilesCount;
    Summary.Downloaded = Downloaded;
    Summary.FullSize = FullSize;
    return Info;
}

TEST_F(GamePage, ProgressShowsSpeedTimeAndFilesAndWaitsWhileTheWindowIsDragged) {
    Server.WriteCatalogue({{"servers", {ServerEntry("Классика", "clients/classic")}}});
    CreateForm();
    LogIn();
    TServerPanel* Shown = Panel(0);
    // OnDownload is called directly here, with no flow running, so the row has to be shown by hand
    // first.
    Shown->ShowDownloadPanel(); // as the flow's download step does

    Form->OnDownload(0, Progress(1572864, 12, 3, 10, 50, 200));
    // 1572864 / 1048576 gives 1.5 MB/s, and 50 of 200 bytes gives 25 percent.
    EXPECT_EQ(Shown->InfoText(), QStringLiteral("1.5 МБ/с., 12.0 сек."));
    EXPECT_EQ(Shown->NameText(), QStringLiteral("Классика (3/10)"));
    EXPECT_EQ(Shown->Progress(), 25);
    Form->OnDownload(0, Progress(1048576, 3.5f, 4, 10, 100, 200));
    // Exactly 1048576 bytes per second still shows as 1024.0 KB/s; the larger unit starts above
    // that value.
    EXPECT_EQ(Shown->InfoText(), QStringLiteral("1024.0 КБ/с., 3.5 сек."));
    EXPECT_EQ(Shown->Progress(), 50);
    // A paused record changes nothing; a run without a size shows nothing done.
    TMultiLoaderDownloadInfo Paused = Progress(1, 1, 9, 10, 199, 200);
    Paused.SummaryDownloadInfo.IsPaused = true;
    Form->OnDownload(0, Paused);
    // The paused record carried 9 of 10 files, so the old 4 of 10 shows that it was ignored.
    EXPECT_EQ(Shown->NameText(), QStringLiteral("Классика (4/10)"));
    // A full size of 0 cannot be divided by, so the bar has to show 0 although 10 bytes are
    // reported.
    Form->OnDownload(0, Progress(2048, 1, 0, 1, 10, 0));
    EXPECT_EQ(Shown->Progress(), 0);
    EXPECT_EQ(Shown->InfoText(), QStringLiteral("2.0 КБ/с., 1.0 сек."));

    // The player drags the window by its header (offscreen has no system move: the window moves itself).
    QWidget* Header = Find<QWidget>("HeaderImage");
    Press(Header, QPoint(100, 20));
    ASSERT_TRUE(Form->IsDrag());
    Form->OnDownload(0, Progress(4096, 9, 7, 10, 150, 200));
    // Texts and bar all keep the values of the previous record; taken over, this one would have
    // shown 7 of 10 files and 75 percent.
    EXPECT_EQ(Shown->InfoText(), QStringLiteral("2.0 КБ/с., 1.0 сек."));
    EXPECT_EQ(Shown->NameText(), QStringLiteral("Классика (0/1)"));
    EXPECT_EQ(Shown->Progress(), 0);
    // The final record is not lost to the drag: the download row goes.
    TMultiLoaderDownloadInfo Final;
    // A finished record has to pass even during a drag, since no later record would come to hide
    // the row.
    Final.SummaryDownloadInfo.IsFinished = true;
    Form->OnDownload(0, Final);
    EXPECT_FALSE(Shown->DownloadPanelVisible());
    EXPECT_EQ(Shown->NameText(), QStringLiteral("Классика"));
    EXPECT_EQ(Shown->InfoText(), QStringLiteral("Сервер Классика"));
    Release(Header, QPoint(100, 20));
    EXPECT_FALSE(Form->IsDrag());
}

TEST_F(GamePage, PauseResumeAndStopAreDecidedByThePanelsOwnButtons) {
    Server.WriteCatalogue({{"servers", {ServerEntry("Классика", "clients/classic"), ServerEntry("Магия", "clients/magic")}}});
    // At 256 KiB per second the 4 MiB file takes about 16 seconds, which leaves time to pause,
    // resume and stop while it is still loading.
    ServeClient("clients/classic", {{"bin/game.jar", std::string(4 * 1024 * 1024, 'g')}, {"options.txt", "fov=70"}});
    TFilesServer Files(Server.WwwDir() / "data");
    Files.BytesPerSecond = 256 * 1024;
    // Points the downloads at the slowed server, and is set before the window is created.
    Settings.DataBaseAddress = Files.Address();
    CreateForm();
    LogIn();
    Type("JavaVersionEdit", QStringLiteral("17")); // where no Java is installed the field starts empty
    Type("JVMPathEdit", QString::fromStdString(MissingLibrary()));
    TServerPanel* Playing = Panel(0);
    Click("PlayButton");
    // The speed text appears only with a progress record, so from here on the download is really
    // under way and the buttons have something to act on.
    ASSERT_TRUE(WaitFor([&] { return Playing->InfoText().contains(QStringLiteral("/с., ")); }));
    EXPECT_TRUE(Playing->DownloadPanelVisible());
    EXPECT_TRUE(Playing->NameText().startsWith(QStringLiteral("Классика (")));
    // Nothing of a client changes while a play request runs: the menu stays shut.
    EXPECT_EQ(OpenMenu(0), nullptr);
    EXPECT_FALSE(Form->IsPopup());

    const QPoint OnPause = Playing->PauseButtonRect().center();
    const QPoint OnStop = Playing->StopButtonRect().center();
    // A point on the panel outside the buttons. A plain click there would count as a click on the
    // panel.
    const QPoint Elsewhere(200, 20);
    QTest::mouseClick(Playing, Qt::LeftButton, Qt::NoModifier, OnPause);
    EXPECT_TRUE(Playing->ResumeState());
    EXPECT_EQ(Playing->InfoText(), QStringLiteral("Загрузка приостановлена"));
    // Panel and loader are checked together: the button must change both what is shown and what
    // the loader does.
    EXPECT_TRUE(Form->LauncherAPI().Clients().Client(0)->MultiLoader().IsPaused());
    EXPECT_EQ(Panel(1)->View(), SERVER_PANEL_VIEW_DISABLED) << "a press on a button is no click on the panel";

    // Pressed on the button, let go elsewhere: nothing, not even a click on the panel.
    Press(Playing, OnPause);
    Release(Playing, Elsewhere);
    EXPECT_TRUE(Playing->ResumeState());
    EXPECT_EQ(Panel(1)->View(), SERVER_PANEL_VIEW_DISABLED);

    // The same rectangle serves pause and resume; the panel's current state decides which of them
    // the click means.
    QTest::mouseClick(Playing, Qt::LeftButton, Qt::NoModifier, OnPause);
    EXPECT_FALSE(Playing->ResumeState());
    EXPECT_FALSE(Form->LauncherAPI().Clients().Client(0)->MultiLoader().IsPaused());

    QTest::mouseClick(Playing, Qt::LeftButton, Qt::NoModifier, OnStop);
    EXPECT_EQ(Playing->InfoText(), QStringLiteral("Остановка загрузки..."));
    // Stopping takes effect only when the run ends, so the panel shows an interim text and turns
    // both buttons off until then.
    EXPECT_FALSE(Playing->DownloadButtonsEnabled());
    // Both buttons wait for the final record: a press where the pause button is does not pause.
    QTest::mouseClick(Playing, Qt::LeftButton, Qt::NoModifier, OnPause);
    EXPECT_FALSE(Playing->ResumeState());
    EXPECT_EQ(Playing->ControlType(), ctlNone);
    EXPECT_EQ(Playing->InfoText(), QStringLiteral("Остановка загрузки..."));

    // The cancelled run gives the play button back, without a message.
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("PlayButton")->isEnabled(); }));
    EXPECT_FALSE(Playing->DownloadPanelVisible());
    EXPECT_TRUE(Playing->DownloadButtonsEnabled());
    EXPECT_EQ(Playing->InfoText(), QStringLiteral("Сервер Классика"));
    EXPECT_EQ(Playing->NameText(), QStringLiteral("Классика"));
    // The streamed text is evaluated only when the check fails, and then there is a first box to
    // read.
    EXPECT_TRUE(Boxes.Shown.empty()) << Boxes.Shown[0].Text.toStdString();
    // A cancelled download leaves no file under the final name, so a partial file cannot pass for
    // the finished one.
    EXPECT_FALSE(std::filesystem::exists(Home() / ".Quarnel_Project/clients/classic/bin/game.jar"));
}

TEST_F(GamePage, UpdatingFromTheMenuDownloadsWithoutLaunchingAndRefusesASecondRequest) {
    Server.WriteCatalogue({{"servers", {ServerEntry("Классика", "clients/classic")}}});
    // 512 KiB at 256 KiB per second takes about two seconds, long enough for the second request to
    // meet the first one still running.
    ServeClient("clients/classic", {{"bin/game.jar", std::string(512 * 1024, 'g')}});
    TFilesServer Files(Server.WwwDir() / "data");
    Files.BytesPerSecond = 256 * 1024;
    Settings.DataBaseAddress = Files.Address();
    CreateForm();
    LogIn();
    Choose(OpenMenu(0), QStringLiteral("Обновить клиент"));
    EXPECT_TRUE(Find<QPushButton>("PlayButton")->isEnabled());
    // Unlike during a play request, the menu still opens during an update; it is the item itself
    // that refuses, with a message.
    Choose(OpenMenu(0), QStringLiteral("Обновить клиент"));
    EXPECT_EQ(BoxTexts(),
              std::vector<QString>{QStringLiteral("Клиент уже обновляется! Дождитесь завершения и попробуйте снова!")});
    const auto Jar = Home() / ".Quarnel_Project/clients/classic/bin/game.jar";
    // The play button stays enabled throughout an update, so it cannot signal the end; the flow's
    // own state is asked instead.
    ASSERT_TRUE(WaitFor([&] { return !Form->FlowRunning(0); }));
    EXPECT_EQ(Panel(0)->InfoText(), QStringLiteral("Сервер Классика"));
    EXPECT_FALSE(Panel(0)->DownloadPanelVisible());
    EXPECT_EQ(std::filesystem::file_size(Jar), 512u * 1024u);
    // Still only the refusal from before: a finished update shows no box.
    EXPECT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_TRUE(Form->isVisible());
}

// ---- Monitoring --------------------------------------------------------------------------------------------

TEST_F(GamePage, AnsweringServersShowTheirCountsWithAGreenBlinkOthersBlinkRed) {
    // Answers status requests on a local port with 3 players of 20. The second server gets a free
    // port instead, where no answer is to be expected.
    TStatusResponder Answering("3", "20");
    ASSERT_TRUE(Answering.Running());
    Server.WriteCatalogue(
        {{"servers",
          {ServerEntry("Классика", "clients/classic", {{"ip", "127.0.0.1"}, {"port", std::to_string(Answering.Port())}}),
           ServerEntry("Магия", "clients/magic", {{"ip", "127.0.0.1"}, {"port", std::to_string(FreeLoopbackPort())}})}}});
    CreateForm();
    LogIn();
    ASSERT_TRUE(WaitFor([&] { return Panel(0)->MonitoringText() == QStringLiteral("(3/20)"); }));
    // The glow takes the blink's starting colour, while the lamp itself moves on to the stop
    // colour checked below.
    EXPECT_EQ(Panel(0)->LampGlowColor(), QColor::fromRgba(TServerPanel::GoodBlinkStart));
    // The lamp ends in the darker green; its glow keeps the bright one and fades.
    EXPECT_TRUE(WaitFor(
        [&] {
            // Colour and glow opacity have to reach their end together in one poll. The opacity is
            // a computed floating-point value, hence the small tolerance.
            return Panel(0)->LampColor() == QColor::fromRgba(TServerPanel::GoodBlinkStop) &&
                   std::abs(Panel(0)->LampGlowOpacity() - TServerPanel::BlinkGlowStop) < 1e-9;
        },
        5));
    EXPECT_TRUE(WaitFor([&] { return Panel(1)->LampColor() == QColor::fromRgba(TServerPanel::BadBlinkStop); }, 5));
    EXPECT_EQ(Panel(1)->LampGlowColor(), QColor::fromRgba(TServerPanel::BadBlinkStart));
    // Without an answer there are no counts to show, so the text stays empty and the lamp alone
    // reports the failure.
    EXPECT_EQ(Panel(1)->MonitoringText(), QString());
}

} // namespace
