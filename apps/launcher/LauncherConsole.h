// The window program's text output (--version, errors of its arguments) where a player or a script reads it.
#pragma once

// On Windows the window program has no console of its own: when its output goes nowhere (started from a
// console window, not redirected), it writes to the console it was started from. Nothing elsewhere.
void AttachToParentConsole();
