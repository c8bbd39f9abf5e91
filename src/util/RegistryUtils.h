// The player's settings store and the installed Java runtime.
// Values are texts under a key named by the caller: booleans as "true"/"false", integers as decimal text.
// On POSIX the key is the file $XDG_CONFIG_HOME/<key>/settings.ini (default ~/.config/<key>/settings.ini):
// UTF-8 "Name=value" lines, a backslash in a value written as "\\", a line feed as "\n", a carriage return
// as "\r"; mode 0600; every write replaces the file atomically. Value names compare without regard to ASCII
// case, as the registry's do. Nothing here throws; safe to call from several threads and processes at once.
#pragma once
#include <cstdint>
#include <string>

// Access masks callers pass, with the system's values (unused on POSIX, where the file's mode decides).
#ifndef KEY_READ
constexpr std::uint32_t KEY_READ = 0x20019;
#endif
#ifndef KEY_WRITE
constexpr std::uint32_t KEY_WRITE = 0x20006;
#endif

// Writes one value, creating the key when needed. False when it could not be stored (the callers of the
// settings store ignore this, as there is nothing they could do).
bool WriteRegString(const std::string& Key, const std::string& Name, const std::string& Value, std::uint32_t Access);
bool WriteRegBool(const std::string& Key, const std::string& Name, bool Value, std::uint32_t Access);
bool WriteRegInteger(const std::string& Key, const std::string& Name, int Value, std::uint32_t Access);

// The value's text; the default when the key or the value is missing or the value is empty.
std::string ReadRegString(const std::string& Key, const std::string& Name, const std::string& Default, std::uint32_t Access);
// True for exactly "true", false for exactly "false" (case-sensitive); the default for anything else.
bool ReadRegBool(const std::string& Key, const std::string& Name, bool Default, std::uint32_t Access);
// The leading number of the text ("512MB" gives 512; no leading digits gives 0); the default only when the
// key or the value is missing or empty.
int ReadRegInteger(const std::string& Key, const std::string& Name, int Default, std::uint32_t Access);

// The raw read under the three above: false when the key does not exist; a missing value reads as empty.
bool ReadRegValue(const std::string& Key, const std::string& Name, std::string& Value, std::uint32_t Access);

// The leading number of Text as the settings store reads integers: blanks skipped, optional sign, "$" or
// "0x" for hexadecimal, digits up to the first character that is not one. 0 when there are no digits.
// Decimal values beyond the 32-bit range saturate; hexadecimal ones up to 32 bits wrap to signed.
int LeadingInteger(const std::string& Text);

// Where the key's values live (the settings file on POSIX); empty when there is no such place.
std::string SettingsStorePath(const std::string& Key);

// The installed Java runtime: its home folder, its JVM library and its version. On POSIX: $JAVA_HOME, else
// the "java" found on PATH (links resolved, home two levels above bin/java), else /usr/lib/jvm/default-java;
// the version is JAVA_VERSION of the runtime's "release" file, the library <home>/lib/server/libjvm.so.
// True when a home folder was found, even if the other two are empty or missing; all three start empty.
bool FindInstalledJava(std::string& JavaHome, std::string& RuntimeLib, std::string& CurrentVersion);
