// Variables of the test's own process, the same calls on every platform. The launcher reads and writes its
// environment through util/FileAPI (on Windows the process's block, which the C runtime's getenv does not
// follow), so the tests read it the same way.
#pragma once
#include "util/FileAPI.h"
#include "util/StringsAPI.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

inline void SetTestVariable(const std::string& Name, const std::string& Value) {
    SetProcessEnvironmentVariable(Name, Value);
#ifdef _WIN32
    // The C runtime keeps a copy of its own: a child started through it, or getenv, sees that one.
    if (!Value.empty())
        _putenv_s(Name.c_str(), Value.c_str());
#endif
}

inline void UnsetTestVariable(const std::string& Name) {
#ifdef _WIN32
    _putenv_s(Name.c_str(), ""); // removes it from the C runtime's copy and the process's block
    SetEnvironmentVariableW(WideFromUTF8(Name).c_str(), nullptr);
#else
    unsetenv(Name.c_str());
#endif
}

inline std::optional<std::string> TestVariable(const std::string& Name) {
    std::string Value;
    if (!GetProcessEnvironmentVariable(Name, Value))
        return std::nullopt;
    return Value;
}

// Sets (or, without a value, removes) a variable for the scope and puts back what was there before.
class TScopedTestVariable {
public:
    TScopedTestVariable(std::string Name, const std::optional<std::string>& Value)
        : FName(std::move(Name)), FOld(TestVariable(FName)) {
        Value ? SetTestVariable(FName, *Value) : UnsetTestVariable(FName);
    }
    ~TScopedTestVariable() { FOld ? SetTestVariable(FName, *FOld) : UnsetTestVariable(FName); }
    TScopedTestVariable(const TScopedTestVariable&) = delete;
    TScopedTestVariable& operator=(const TScopedTestVariable&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};
