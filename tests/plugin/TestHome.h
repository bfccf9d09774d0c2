#pragma once
#include "TempFolder.h"
#include <string>

// A temporary home folder with a "config" settings folder in it; HOME and
// XDG_CONFIG_HOME point at them from construction on, so no test sees
// another's settings file or the user's own.
class TestHome : public TempFolder
{
public:
    TestHome();

    // Writes the demo instruments into path() + "/instruments" and returns
    // that folder; false when they could not be written.
    bool writeDemo(std::string& folder) const;

    // The demo instruments in a folder that the settings file names, so a
    // module finds them wherever it lies.
    bool installDemo() const;

    // Names folder as the one instrument folder in the settings file; false
    // when the file could not be saved.
    static bool useInstrumentFolder(const std::string& folder);
};
