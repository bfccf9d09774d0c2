#pragma once
// After the framework's headers: the X headers' macros clash with its names.
#include <X11/Xlib.h>

// The in-process window tests' display (ctest runs them under xvfb-run).
namespace WindowDisplay
{
// The framework takes the window manager's protocol atoms only if they exist
// already, and a display no window manager has touched lacks them (a fatal X
// error at the first window): make them exist, on a connection kept open so
// the server does not reset and forget them. False without a display.
inline bool prepare()
{
    static ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                              "WM_CHANGE_STATE", "WM_STATE" })
        XInternAtom(display, name, False);
    XSync(display, False);
    return true;
}
} // namespace WindowDisplay
