#pragma once
#include <string>

// Opens an address in the desktop's default browser by starting "xdg-open"
// (found on PATH) with the address as its only argument: no shell reads the
// text. The child is reaped by a waiter thread of its own, so neither the
// caller nor the host is left with a zombie and the caller never waits for
// the browser.
class BrowserLauncher
{
public:
    // False when the program could not be started.
    static bool open(const std::string& address);
    // The same with another program (tests use a stand-in on PATH).
    static bool open(const std::string& program, const std::string& address);
};
