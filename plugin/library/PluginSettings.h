#pragma once
#include <juce_data_structures/juce_data_structures.h>
#include <memory>

// The per-user settings file of the plug-in and the rules around it: where the
// file lives, the options it is opened with, the key of the instrument folder
// list, the default instrument folder next to the module, and the choice
// between that default and the stored folder list.
class PluginSettings
{
public:
    // "pluginsettings.xml" in the folder "Parnavel" of the user's
    // application-data folder ($XDG_CONFIG_HOME, else ~/.config).
    static juce::File settingsFile();

    // Key names compared ignoring case, XML storage, saved 3000 ms after the
    // last change, per user, no inter-process lock.
    static juce::PropertiesFile::Options options();

    // Opens (and reads, when it exists) the settings file. Message thread.
    // A file that is not a small, shallow XML text (the framework would also
    // read a compressed binary form, and parses nesting recursively) is moved
    // aside as "pluginsettings.unreadable" and the settings start empty.
    static std::unique_ptr<juce::PropertiesFile> open();

    // The largest settings file that is read: a folder list and two folders
    // take a few kilobytes.
    static constexpr juce::int64 maxFileBytes = 256 * 1024;

    // True when the file is at most maxFileBytes and its text, decoded as the
    // framework decodes it (UTF-8 with or without a byte-order mark, UTF-16
    // with one), starts (after blanks) with "<" and nests elements no deeper
    // than a few levels.
    static bool isReadableSettingsText(const juce::File& file);

    // vendor + ":" + plug-in name + ".instruments".
    static juce::String folderListKey(const juce::String& vendorName, const juce::String& pluginName);

    // The module's folder, a separator, the module's file name without its
    // extension, then ".instruments". A name without an extension, or one whose
    // only "." is its first character, is taken whole; a path without a
    // separator is its own folder. Both "\" and "/" separate; the separator
    // written is "/" unless the path uses only "\".
    static juce::String defaultInstrumentFolder(const juce::String& modulePath);

    // The default folder of the module that holds this code.
    static juce::String defaultInstrumentFolderOfThisModule();

    // The stored folder list replaces the default only when, taken as one
    // path, it is absolute ("/...") and names an existing directory.
    static juce::String chooseInstrumentFolders(const juce::String& defaultFolder, const juce::String& storedValue);
};
