// What the window's benchmarks share: the clock, the process's own processor time, and a platform and an
// empty home for a window that must not touch the machine's settings or keyring.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>

using TClock = std::chrono::steady_clock;

// User and system time of this process, seconds.
inline double ProcessorSeconds() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec + (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

inline double Since(TClock::time_point Start) {
    return std::chrono::duration<double>(TClock::now() - Start).count();
}

inline double MillisecondsSince(TClock::time_point Start) {
    return Since(Start) * 1000;
}

// The offscreen platform unless QT_QPA_PLATFORM is set or there is a display.
inline void ChooseBenchPlatform() {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A new empty home and settings store under /tmp for this process and its children, and no session bus, so
// no keyring is asked; empty when the folder cannot be made.
inline std::filesystem::path MakeBenchHome() {
    char Template[] = "/tmp/quarnel-bench-XXXXXX";
    if (!mkdtemp(Template))
        return {};
    const std::filesystem::path Home(Template);
    setenv("HOME", Template, 1);
    setenv("XDG_CONFIG_HOME", (Home / "config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return Home;
}
