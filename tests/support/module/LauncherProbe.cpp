// A module of its own that starts a program through the browser launcher, as
// the plug-in's module does: the platform tests load it, launch, and unload
// it while the program still runs.
#include "BrowserLauncher.h"

extern "C" __attribute__((visibility("default"))) bool launchFromModule(const char* program, const char* address)
{
    return BrowserLauncher::open(program, address);
}
