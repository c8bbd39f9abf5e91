/*
 * Looks up parsed options and writes results: messages for people go to standard error and JSON to
 * standard output, so a script can read the latter alone. UsageError and ReportFailure also return
 * the exit status, letting a command report and leave in one statement.
 */
#include "CliCommon.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

// Default stands in for an absent option; one given with an empty value returns empty text.
std::string TCliOptions::Value(const std::string& Name, const std::string& Default) const {
    const auto Found = Values.find(Name);
    return Found == Values.end() ? Default : Found->second;
}

bool TCliOptions::Flag(const std::string& Name) const {
    return std::find(Flags.begin(), Flags.end(), Name) != Flags.end();
}

int UsageError(const std::string& Message) {
    std::cerr << "quarnel-cli: " << Message << "\n";
    return CLI_EXIT_USAGE;
}

int ReportFailure(const TCliOptions& Options, int Status, const std::string& Message) {
    if (Options.Json)
        PrintJson({{"status", Status}, {"message", Message}});
    std::cerr << Message << "\n";
    return CLI_EXIT_FAILURE;
}

void PrintJson(const nlohmann::json& Document) {
    // Texts from the back end may hold bytes that are not UTF-8; replace them rather than fail.
    std::cout << Document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}
