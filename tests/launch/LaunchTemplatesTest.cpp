#include "launch/LaunchTemplates.h"

#include "support/LocalPaths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TLaunchTemplateValues PlayerValues() {
    TLaunchTemplateValues Values;
    Values.BaseFolder = "/home/Player One/.Quarnel_Project";
    Values.ClientFolder = "clients/main";
    Values.AssetsFolder = "assets";
    Values.AssetIndex = "1.7.10";
    Values.Version = "1.7.10-Forge";
    Values.IP = "play.example.org";
    Values.Port = "25565";
    Values.JavaFolder = "java";
    Values.JVMPath = "lib/server/libjvm.so";
    Values.Login = "Игрок";
    Values.AccessToken = "token42";
    Values.UUID = "0123-abcd";
    return Values;
}

struct TemplateCase {
    const char* Name;
    std::string Template;
    std::string Expected;
    void (*Adjust)(TLaunchTemplateValues&) = nullptr;
};

class ExpandTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(ExpandTemplateTest, ExpandsAsTheArgumentLineNeeds) {
    TLaunchTemplateValues Values = PlayerValues();
    if (GetParam().Adjust)
        GetParam().Adjust(Values);
    EXPECT_EQ(ExpandTemplate(GetParam().Template, Values), GetParam().Expected);
}

const std::string Client = LocalPath("/home/Player One/.Quarnel_Project/clients/main");
const std::string ClientNoBlanks = LocalPath("/home/Player%20One/.Quarnel_Project/clients/main");

INSTANTIATE_TEST_SUITE_P(
    Placeholders, ExpandTemplateTest,
    ::testing::Values(
        // Every placeholder once, in one line: each gets its own value.
        TemplateCase{"EveryPlaceholder",
                     "$username|$ns_client_dir|$ns_client_path|$client_dir|$client_path|$client_version|$version|"
                     "$access_token|$uuid|$ip|$port|$java_root|$java_runtime|${auth_player_name}|${version_name}|"
                     "${game_directory}|${assets_root}|${game_assets}|${assets_index_name}|${auth_access_token}|"
                     "${auth_session}|${auth_uuid}|${user_type}|${user_properties}",
                     "Игрок|" + ClientNoBlanks + "|" + ClientNoBlanks + "|" + Client + "|" + Client +
                         "|1.7.10-Forge|1.7.10-Forge|token42|0123-abcd|play.example.org|25565|" +
                         LocalPath("/home/Player One/.Quarnel_Project/java") + "|" +
                         LocalPath("/home/Player One/.Quarnel_Project/java/lib/server/libjvm.so") + "|Игрок|1.7.10-Forge|" +
                         ClientNoBlanks + "|" + ClientNoBlanks + LocalPath("/assets") + "|" + ClientNoBlanks +
                         LocalPath("/assets") + "|1.7.10|token42|token42|0123-abcd|legacy|[]"},
        // Blanks survive the later split only in the "%20" forms; the plain forms keep them.
        TemplateCase{"GameDirectoryCarriesNoBlanks", "--gameDir ${game_directory}", "--gameDir " + ClientNoBlanks},
        TemplateCase{"ClientDirKeepsBlanks", "$client_dir/libraries/*.jar", Client + "/libraries/*.jar"},
        // Separators of every kind are brought to the local form; the assets part follows the blank-free path.
        TemplateCase{"AssetsPathNormalised", "${assets_root}", ClientNoBlanks + LocalPath("/assets/virtual/legacy"),
                     [](TLaunchTemplateValues& V) { V.AssetsFolder = "assets\\\\virtual//legacy"; }},
        TemplateCase{"BaseFolderNormalised", "$client_dir", LocalPath("/games/x/clients/main"),
                     [](TLaunchTemplateValues& V) { V.BaseFolder = "/games//x\\"; }},
        TemplateCase{"NoPlaceholders", "--width 854 --height 480", "--width 854 --height 480"},
        TemplateCase{"UnknownPlaceholderStays", "--launcher ${launcher_name} $unknown", "--launcher ${launcher_name} $unknown"},
        // "$client_version" goes first, so its "$version" tail is not a match of its own.
        TemplateCase{"ClientVersionBeforeVersion", "$client_version/$version", "1.7.10-Forge/1.7.10-Forge"},
        TemplateCase{"ReplacementNotSearchedAgain", "$username", "$username",
                     [](TLaunchTemplateValues& V) { V.Login = "$username"; }},
        // A value holding a later placeholder's text is rewritten by that later step.
        TemplateCase{"LaterPlaceholderInAValue", "$username", "0123-abcd", [](TLaunchTemplateValues& V) { V.Login = "$uuid"; }},
        TemplateCase{"CaseSensitive", "$USERNAME ${User_Type}", "$USERNAME ${User_Type}"}, TemplateCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<TemplateCase>& Info) { return std::string(Info.param.Name); });

TEST(ExpandLaunchTemplatesTest, ExpandsEveryFieldInPlaceAndOnlyOnce) {
    const TLaunchTemplateValues Values = PlayerValues();
    // Enough elements that the parallel expansion really spreads over several threads.
    std::vector<std::string> Jars;
    for (int Index = 0; Index < 500; ++Index)
        Jars.push_back("libraries/$version/" + std::to_string(Index) + "/*.jar");
    std::string Arguments = "--username ${auth_player_name} --gameDir ${game_directory} --version $version";
    std::string Natives = "natives/$version";

    ExpandLaunchTemplates(Jars, Arguments, Natives, Values);
    for (int Index = 0; Index < 500; ++Index)
        ASSERT_EQ(Jars[Index], "libraries/1.7.10-Forge/" + std::to_string(Index) + "/*.jar");
    EXPECT_EQ(Arguments, "--username Игрок --gameDir " + ClientNoBlanks + " --version 1.7.10-Forge");
    EXPECT_EQ(Natives, "natives/1.7.10-Forge");

    const std::vector<std::string> JarsOnce = Jars;
    const std::string ArgumentsOnce = Arguments, NativesOnce = Natives;
    ExpandLaunchTemplates(Jars, Arguments, Natives, Values);
    EXPECT_EQ(Jars, JarsOnce);
    EXPECT_EQ(Arguments, ArgumentsOnce);
    EXPECT_EQ(Natives, NativesOnce);
}

// The bound holds for the expanded text, placeholders that shrink included: the longest text that fits
// goes through, one byte more is refused, and a refusal in any field leaves every field as it was.
TEST(ExpandLaunchTemplatesTest, TextPastTheBoundIsRefusedAndNothingChanges) {
    TLaunchTemplateValues Values = PlayerValues();
    Values.Login = std::string(MaxExpandedTemplateSize - 1, 'a');
    const std::optional<std::string> Longest = ExpandTemplate("$username.", Values);
    ASSERT_TRUE(Longest.has_value());
    EXPECT_EQ(Longest->size(), MaxExpandedTemplateSize);
    EXPECT_EQ(ExpandTemplate("$username..", Values), std::nullopt);
    EXPECT_EQ(ExpandTemplate(std::string(MaxExpandedTemplateSize + 1, 'b'), Values), std::nullopt);

    std::vector<std::string> Jars = {"libraries/$version/*.jar"};
    std::string Arguments = "$username $username", Natives = "natives/$version";
    EXPECT_FALSE(ExpandLaunchTemplates(Jars, Arguments, Natives, Values));
    EXPECT_EQ(Jars, std::vector<std::string>{"libraries/$version/*.jar"});
    EXPECT_EQ(Arguments, "$username $username");
    EXPECT_EQ(Natives, "natives/$version");

    // Each fits alone, but not all of them together.
    Values.Login = std::string(MaxExpandedTemplateSize / 2, 'a');
    Jars.assign(MaxExpandedTemplatesSize / Values.Login.size() + 1, "$username");
    Arguments = "$username";
    EXPECT_FALSE(ExpandLaunchTemplates(Jars, Arguments, Natives, Values));
    EXPECT_EQ(Jars.front(), "$username");
}

TEST(ExpandLaunchTemplatesTest, EmptyJarListStaysEmpty) {
    std::vector<std::string> Jars;
    std::string Arguments = "$username", Natives;
    ExpandLaunchTemplates(Jars, Arguments, Natives, PlayerValues());
    EXPECT_TRUE(Jars.empty());
    EXPECT_EQ(Arguments, "Игрок");
    EXPECT_EQ(Natives, "");
}

} // namespace
