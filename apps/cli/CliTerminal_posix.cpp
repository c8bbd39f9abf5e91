/*
 * Passes the arguments on unchanged and reads the password from the environment, else from piped
 * input, else from the terminal with echo off.
 */
#include "CliCommon.h"

#include <cstdlib>
#include <iostream>
#include <termios.h>
#include <unistd.h>

std::vector<std::string> PrepareProgram(int Argc, char** Argv) {
    return std::vector<std::string>(Argv, Argv + Argc);
}

bool ReadPassword(const std::string& Prompt, std::string& Password) {
    // A variable that is set but empty still counts, and gives an empty password.
    if (const char* FromEnvironment = std::getenv("QUARNEL_PASSWORD")) {
        Password = FromEnvironment;
        return true;
    }
    if (!isatty(STDIN_FILENO))
        return static_cast<bool>(std::getline(std::cin, Password));
    std::cerr << Prompt << std::flush;
    termios Saved{};
    tcgetattr(STDIN_FILENO, &Saved);
    termios Silent = Saved;
    Silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &Silent);
    const bool Read = static_cast<bool>(std::getline(std::cin, Password));
    // Restored even after a failed read, or the shell would stay without echo.
    tcsetattr(STDIN_FILENO, TCSANOW, &Saved);
    std::cerr << "\n";
    return Read;
}
