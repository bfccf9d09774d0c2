#pragma once
#include <string>

// Opens an address in the desktop's default browser by starting "xdg-open"
// (found on PATH) with the address as its only argument: no shell reads the
// text, and the program starts with default signal handling and an empty
// signal mask, whatever the host has set up.
//
// The program is started by a short-lived intermediate process that ends as
// soon as the program runs, so the program is not this process's child: the
// system (init, or the nearest subreaper) reaps it whenever it ends. Nothing
// of this process waits for it, no thread is left behind (the module may be
// unloaded while the browser is open), and the host is never left with a
// zombie. The caller waits only until the program has started (or failed
// to), never for the browser.
class BrowserLauncher
{
public:
    // False when the program could not be started.
    static bool open(const std::string& address);
    // The same with another program (tests use a stand-in on PATH).
    static bool open(const std::string& program, const std::string& address);
};
