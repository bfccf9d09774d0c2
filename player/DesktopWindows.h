#pragma once
#include <functional>

// Whether the display can take the windows the plug-in opens itself (its
// alerts, its dialogs and the missing-sample question), asked on the message
// thread right before one is opened.
//
// The plug-in lives in a host's process: an X error raised by one of its
// windows goes to the process's error handler, which in a host that set none
// is Xlib's own and ends the whole process. The framework's window code
// names a few window-manager atoms that it looked up, without creating them,
// when it first met the display; on a display where no window manager ran by
// then (a bare virtual display, some kiosk set-ups) they are missing, and the
// first window it makes raises such an error. So a window is opened only
// where those atoms are known.
//
// A question that holds up a load (which folder holds a missing sample) also
// needs a window manager: without one the window may lie hidden behind the
// host's and could never be answered, so it is not asked at all.
//
// The window-manager check talks to the X server through the framework's own
// connection; a window it finds stale raises an error, which a handler
// installed for that moment alone takes (errors of other connections go on
// to the handler it replaced), and the host's handler is back before the
// check returns.
class DesktopWindows
{
public:
    // A display is there and the framework's windows can be made on it
    // without an X error.
    static bool canOpenWindows();
    // canOpenWindows, and a window manager runs that would show a question
    // to the user.
    static bool canAskQuestions();
    // Opens a window of the plug-in's own (open makes and shows it). Showing
    // one asks the X server about the window that has the focus and its
    // parents, any of which another client may destroy meanwhile; the error
    // that answers it is taken by a handler installed for that call alone
    // (errors of other connections go on to the handler it replaced), and the
    // host's handler is back when it returns. Message thread.
    static void openTrapped(const std::function<void()>& open);
};
