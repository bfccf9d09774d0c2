#pragma once
#include <juce_core/juce_core.h>
#include <functional>

// The instrument files found in the instrument folders, in
// InstrumentFileOrder, with a display name for each, plus the instrument last
// loaded (its path and its index in the list). These are the plug-in's
// programs.
//
// Scans run on the message thread; hosts may call the program functions on
// any thread and the load job writes the current instrument on the worker
// thread, so every access goes through one lock. A scan reads the files'
// headers before it takes the lock and then swaps the new list in.
class InstrumentLibrary
{
public:
    // The display name of an instrument file (empty for an unreadable or
    // foreign file).
    using NameReader = std::function<juce::String(const juce::File&)>;

    explicit InstrumentLibrary(NameReader nameReader);

    // Splits a ";"-separated folder list: a ";" between double quotes does not
    // split; entries are trimmed, blank ones dropped, then unquoted.
    static juce::StringArray splitFolderList(const juce::String& folderList);
    // One folder as an entry of such a list: quoted when splitting would
    // otherwise cut or change it (a ";", blanks or a "'" at either end).
    // Empty for a folder no entry can carry (one holding a double quote).
    static juce::String folderListEntry(const juce::String& folder);

    // Rebuilds the list from the folder list (each folder searched with its
    // sub-folders for files ending in ".vrx" in any letter case), sorts it and
    // reads the names. The current index becomes -1; the current path stays.
    // Returns the number of files found.
    int scan(const juce::String& folderList);

    // Programs.
    int getNumPrograms() const;
    // "" outside the list or when no name is stored.
    juce::String getProgramName(int index) const;
    // The lowest index whose full path equals the current path exactly; 0 when none.
    int getCurrentProgram() const;

    juce::Array<juce::File> getFiles() const;
    // The full path of entry index, or "" outside the list.
    juce::String getPath(int index) const;
    juce::String getDisplayName(const juce::String& fullPath) const;
    // The folder list exactly as the last scan got it.
    juce::String getInstrumentFolders() const;

    // A load request's index and path: an index outside the list, or a given
    // path, is replaced by the index of the first entry whose path equals the
    // path ignoring case (unchanged when none does); otherwise the path
    // becomes that of entry index.
    void resolveRequest(int& index, juce::String& path) const;

    // The instrument last loaded successfully (written by the load job, which
    // also refreshes the display name of a listed file from the file).
    juce::String getCurrentPath() const;
    int getCurrentIndex() const;
    void setCurrent(const juce::String& path, int index);

private:
    const NameReader readName;
    mutable juce::CriticalSection lock;
    juce::Array<juce::File> files;
    juce::HashMap<juce::String, juce::String> displayNames { 101 };
    juce::String instrumentFolders;
    juce::String currentPath;
    int currentIndex = -1;
};
