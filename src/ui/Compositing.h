// Whether the desktop composites windows, so that a translucent window's transparent parts show what lies
// beneath. Without it (an X server with no compositing manager) they show black, and the window cuts
// itself to its content instead of drawing a shadow.
#pragma once

// Asks the platform once per call; true where the platform always composites or cannot be asked.
bool DesktopComposites();
