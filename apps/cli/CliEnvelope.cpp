#include "CliCommon.h"

int RunEnvelopeCommand(const TCliOptions& Options) { return UsageError("envelope: not built yet"); }
