// The command-line program's output as a reader of text gets it. On Windows the program writes its
// standard streams in text mode, where each line ends in CR LF; read back in text mode (CR LF -> LF) it is
// the same text as on Linux, including texts that hold a CR LF of their own.
#pragma once
#include "support/ChildProcess.h"

#include <string>

inline std::string TextModeRead(const std::string& Written) {
#ifdef _WIN32
    std::string Text;
    Text.reserve(Written.size());
    for (std::size_t At = 0; At < Written.size(); ++At)
        if (!(Written[At] == '\r' && At + 1 < Written.size() && Written[At + 1] == '\n'))
            Text += Written[At];
    return Text;
#else
    return Written;
#endif
}

inline TSpawnedOutcome TextModeRead(TSpawnedOutcome Outcome) {
    Outcome.Out = TextModeRead(Outcome.Out);
    Outcome.Err = TextModeRead(Outcome.Err);
    return Outcome;
}
