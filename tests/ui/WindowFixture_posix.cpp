/*
 * Points the player's home and settings into the test's folder through environment variables and
 * hides the session bus until the object goes.
 */
#include "WindowFixture.h"

#include "support/Environment.h"

TPlayerEnvironment::TPlayerEnvironment(const std::filesystem::path& TestFolder, TLauncherSettings&)
    : FHome(TestFolder / "home"), FOldBus(TestVariable("DBUS_SESSION_BUS_ADDRESS")) {
    std::filesystem::create_directories(FHome);
    SetTestVariable("HOME", FHome.string());
    SetTestVariable("XDG_CONFIG_HOME", (TestFolder / "config").string());
    UnsetTestVariable("DBUS_SESSION_BUS_ADDRESS");
}

TPlayerEnvironment::~TPlayerEnvironment() {
    // Empty when no bus address was set beforehand; the variable then stays unset.
    if (FOldBus)
        SetTestVariable("DBUS_SESSION_BUS_ADDRESS", *FOldBus);
}

bool TPlayerEnvironment::HasSecretStore() {
    return false;
}
