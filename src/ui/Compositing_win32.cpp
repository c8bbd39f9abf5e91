#include "ui/Compositing.h"

#include <windows.h>

#include <dwmapi.h>

// Windows 8 and later always compose the desktop (the call answers yes); Windows 7 may run without it, and
// Wine draws a translucent window's clear pixels black unless a compositing manager runs on its X server,
// where its answer is no as well.
bool DesktopComposites() {
    BOOL Enabled = FALSE;
    return SUCCEEDED(DwmIsCompositionEnabled(&Enabled)) && Enabled;
}
