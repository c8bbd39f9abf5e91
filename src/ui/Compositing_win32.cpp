#include "ui/Compositing.h"

// Desktop composition is always on since Windows 8.
bool DesktopComposites() {
    return true;
}
