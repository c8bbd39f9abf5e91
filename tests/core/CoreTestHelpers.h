// Small helpers shared by the core's tests.
#pragma once
#include "core/Bitmap.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <filesystem>
#ifndef _WIN32
#include <unistd.h>
#endif

// The program's path as found on PATH, empty when it is not there.
inline std::string FindProgram(const std::string& Name) {
    const char* Path = std::getenv("PATH");
    const std::string Folders = Path ? Path : "";
    std::size_t Start = 0;
    // The bound is inclusive because substr accepts a start equal to the size. An empty PATH, or
    // an empty last entry, gives one more pass in which End equals Start, and that entry is
    // skipped.
    while (Start <= Folders.size()) {
#ifdef _WIN32
        const std::size_t End = std::min(Folders.find(';', Start), Folders.size());
        const std::string Candidate = (std::filesystem::path(Folders.substr(Start, End - Start)) / (Name + ".exe")).string();
        if (End > Start && std::filesystem::is_regular_file(Candidate))
            return Candidate;
#else
        // The last folder has no separator after it, so find gives npos and min cuts it to the
        // size. Without that, End + 1 would wrap to 0 and the search would start again.
        const std::size_t End = std::min(Folders.find(':', Start), Folders.size());
        const std::string Candidate = Folders.substr(Start, End - Start) + "/" + Name;
        if (End > Start && access(Candidate.c_str(), X_OK) == 0)
            return Candidate;
#endif
        Start = End + 1;
    }
    return {};
}

inline const std::string& NotFoundPage() {
    static const std::string Page = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";
    return Page;
}
