/*
 * Finds the runtime library and the test jar for the JVM tests, giving empty text for one that is
 * missing.
 */
#include "LaunchChildProcess.h"

#include "util/RegistryUtils.h"

#include <filesystem>

std::string TestJVMLibrary() {
    std::string Home, Library, Version;
    if (FindInstalledJava(Home, Library, Version) && std::filesystem::is_regular_file(Library))
        return Library;
    return {};
}

std::string TestJar() {
#ifdef QUARNEL_LAUNCH_TEST_JAR
    return QUARNEL_LAUNCH_TEST_JAR;
#else
    return {};
#endif
}
