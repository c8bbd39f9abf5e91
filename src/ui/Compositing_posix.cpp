/*
 * Asks the X server whether a compositing manager runs, which shows as an owner of the manager's
 * selection for the current screen. Another platform, no connection or a failed atom lookup
 * answers yes; a selection without an owner, or a failed owner query, answers no.
 */
#include "ui/Compositing.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

bool DesktopComposites() {
    // Wayland always composites; offscreen and the other platforms have nothing to ask.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* Connection = X11 ? X11->connection() : nullptr;
    if (!Connection)
        return true;
    // A compositing manager owns the selection _NET_WM_CM_S<screen number>.
    int Screen = 0;
    if (const char* Display = std::getenv("DISPLAY")) {
        const std::string Name = Display;
        const auto Dot = Name.rfind('.');
        // A dot counts only after the last colon: ":0.1" gives screen 1, while "my.host:0" stays
        // at 0.
        if (Dot != std::string::npos && Dot > Name.rfind(':'))
            Screen = std::atoi(Name.c_str() + Dot + 1);
    }
    const std::string Selection = "_NET_WM_CM_S" + std::to_string(Screen);
    xcb_intern_atom_reply_t* Atom = xcb_intern_atom_reply(
        Connection, xcb_intern_atom(Connection, 0, static_cast<std::uint16_t>(Selection.size()), Selection.c_str()), nullptr);
    if (!Atom)
        return true;
    xcb_get_selection_owner_reply_t* Owner =
        xcb_get_selection_owner_reply(Connection, xcb_get_selection_owner(Connection, Atom->atom), nullptr);
    const bool Composites = Owner != nullptr && Owner->owner != XCB_NONE;
    // XCB hands its replies over to the caller to free; free accepts a null Owner.
    std::free(Owner);
    std::free(Atom);
    return Composites;
}
