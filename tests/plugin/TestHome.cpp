/*
 * Gives each test its own home folder: construction creates a "config" folder and points HOME and
 * XDG_CONFIG_HOME at them, writeDemo writes the demo instruments under "instruments", and
 * installDemo then records that folder in the settings file.
 */
#include "TestHome.h"
#include "DemoInstrument.h"
#include "library/PluginSettings.h"
#include <cstdlib>
#include <filesystem>

TestHome::TestHome()
{
    const std::string config = path() + "/config";
    std::filesystem::create_directories(config);
    // The final 1 makes setenv overwrite any value already set.
    setenv("HOME", path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

bool TestHome::writeDemo(std::string& folder) const
{
    folder = path() + "/instruments";
    std::filesystem::create_directories(folder);
    return DemoInstrument::writeBoth(folder);
}

bool TestHome::installDemo() const
{
    std::string folder;
    // && skips the settings write when the demo files could not be written.
    return writeDemo(folder) && useInstrumentFolder(folder);
}

bool TestHome::useInstrumentFolder(const std::string& folder)
{
    juce::PropertiesFile settings(PluginSettings::settingsFile(), PluginSettings::options());
    settings.setValue(PluginSettings::folderListKey("Tovrin DSP", "Tovrin Hestrivan"),
                      juce::String::fromUTF8(folder.c_str()));
    return settings.save();
}
