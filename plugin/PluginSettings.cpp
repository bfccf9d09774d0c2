/*
 * Per-user settings file and its options, plus folder-list helpers: the key for a vendor and
 * plugin's folder list, a default instrument folder named after the module, and the choice between
 * a stored folder and that default.
 */
#include "PluginSettings.h"
#include "ModulePath.h"
#include "UserFolders.h"

juce::File PluginSettings::settingsFile()
{
    const auto folder = juce::String::fromUTF8(UserFolders::applicationData().c_str());
    // open() uses this path, so the folder fields of options() do not choose the location.
    return juce::File(folder).getChildFile("Parnavel").getChildFile("pluginsettings.xml");
}

juce::PropertiesFile::Options PluginSettings::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "pluginsettings";
    o.filenameSuffix = "xml";
    o.folderName = "Parnavel";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = true;
    o.doNotSave = false;
    // Changes are saved 3000 ms after they are made rather than at once.
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

std::unique_ptr<juce::PropertiesFile> PluginSettings::open()
{
    // The framework's own default location on this system is a folder in the
    // home folder; the settings belong in the application-data folder.
    return std::make_unique<juce::PropertiesFile>(settingsFile(), options());
}

juce::String PluginSettings::folderListKey(const juce::String& vendorName, const juce::String& pluginName)
{
    // Vendor V and plugin P give V:P.instruments.
    return vendorName + ":" + pluginName + ".instruments";
}

juce::String PluginSettings::defaultInstrumentFolder(const juce::String& modulePath)
{
    // Either separator counts, and -1 means none; /usr/lib/x.so gives separator 8, name x, parent
    // /usr/lib and the result /usr/lib/x.instruments.
    const int lastSeparator = juce::jmax(modulePath.lastIndexOfChar('\\'), modulePath.lastIndexOfChar('/'));
    const int nameStart = lastSeparator + 1;
    const int lastDot = modulePath.lastIndexOfChar('.');
    // With no dot after the name's start, the whole name is kept: .hidden stays .hidden.
    const juce::String name = lastDot > nameStart ? modulePath.substring(nameStart, lastDot)
                                                  : modulePath.substring(nameStart);
    juce::String parent;
    if (lastSeparator < 0)
        parent = modulePath;
    else if (lastSeparator == 0)
        parent = juce::String::charToString(modulePath[0]);
    else
        parent = modulePath.substring(0, lastSeparator);

    // A backslash is used only when the last separator is one and no slash appears: C:\a\x.dll
    // gives C:\a\x.instruments.
    const juce::String separator = (lastSeparator >= 0 && modulePath[lastSeparator] == '\\'
                                    && ! modulePath.containsChar('/')) ? "\\" : "/";
    // The root separator is already in parent: /x.so gives /x.instruments.
    if (lastSeparator == 0)
        return parent + name + ".instruments";
    return parent + separator + name + ".instruments";
}

juce::String PluginSettings::defaultInstrumentFolderOfThisModule()
{
    return defaultInstrumentFolder(juce::String::fromUTF8(ModulePath::ofThisModule().c_str()));
}

juce::String PluginSettings::chooseInstrumentFolders(const juce::String& defaultFolder, const juce::String& storedValue)
{
    // Only a rooted path names a folder here (a drive letter names none).
    if (! storedValue.startsWithChar('/'))
        return defaultFolder;
    // A stored folder that is not a directory now falls back to the default.
    return juce::File(storedValue).isDirectory() ? storedValue : defaultFolder;
}
