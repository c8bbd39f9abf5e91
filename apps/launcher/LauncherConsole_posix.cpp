/*
 * Satisfies the shared declaration with an empty body on POSIX systems.
 */
#include "LauncherConsole.h"

void AttachToParentConsole() {}
