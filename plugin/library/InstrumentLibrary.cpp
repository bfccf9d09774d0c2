/*
 * Holds the scanned instrument list served as programs: scan gathers .vrx files from a
 * semicolon-separated folder list, sorts them, reads display names outside the lock and swaps
 * everything in under it; the getters and resolveRequest read that state under the same lock, and
 * setCurrent records the file loaded last. Without a name reader, every display name is empty.
 */
#include "library/InstrumentLibrary.h"
#include "library/FolderSearch.h"
#include "library/InstrumentFileOrder.h"

InstrumentLibrary::InstrumentLibrary(NameReader nameReader) : readName(std::move(nameReader)) {}

juce::StringArray InstrumentLibrary::splitFolderList(const juce::String& folderList)
{
    juce::StringArray entries;
    // Double quotes keep a ';' inside one entry: /a;"/b;c" gives /a and /b;c.
    entries.addTokens(folderList, ";", "\"");
    // Entries are trimmed before unquoting, so spaces inside quotes survive.
    entries.trim();
    entries.removeEmptyStrings(true);
    for (auto& entry : entries)
        entry = entry.unquoted();
    return entries;
}

juce::String InstrumentLibrary::folderListEntry(const juce::String& folder)
{
    if (folder.isEmpty())
        return {};
    // A double quote would open or close quoting for the rest of the list.
    if (folder.containsChar('"'))
        return {};
    // Quoting protects a ';', outer spaces and an outer single quote from the splitting in
    // splitFolderList.
    const bool needsQuotes = folder.containsChar(';') || folder.trim() != folder || folder[0] == '\''
                          || folder.getLastCharacter() == '\'';
    return needsQuotes ? "\"" + folder + "\"" : folder;
}

int InstrumentLibrary::scan(const juce::String& folderList)
{
    juce::Array<juce::File> found;
    for (const auto& entry : splitFolderList(folderList))
    {
        // Only a rooted path names a folder here.
        if (! entry.startsWithChar('/'))
            continue;
        FolderSearch::findFiles(juce::File(entry),
                                [](const juce::String& name) { return FolderSearch::hasExtension(name, ".vrx"); },
                                found);
    }

    if (found.size() > 1)
    {
        InstrumentFileOrder order;
        found.sort(order);
    }

    std::vector<std::pair<juce::String, juce::String>> names;
    names.reserve(static_cast<size_t>(found.size()));
    for (const auto& file : found)
        names.emplace_back(file.getFullPathName(), readName ? readName(file) : juce::String());

    const juce::ScopedLock sl(lock);
    // The old list ends up in found and is freed when scan returns.
    files.swapWith(found);
    displayNames.clear();
    for (const auto& [path, name] : names)
        displayNames.set(path, name);
    // currentPath is kept, so getCurrentProgram can still find the loaded file in the new list.
    currentIndex = -1;
    instrumentFolders = folderList;
    return files.size();
}

int InstrumentLibrary::getNumPrograms() const
{
    const juce::ScopedLock sl(lock);
    return files.size();
}

juce::String InstrumentLibrary::getProgramName(int index) const
{
    const juce::ScopedLock sl(lock);
    if (! juce::isPositiveAndBelow(index, files.size()))
        return {};
    return displayNames[files.getReference(index).getFullPathName()];
}

int InstrumentLibrary::getCurrentProgram() const
{
    const juce::ScopedLock sl(lock);
    // The match is case-sensitive, unlike resolveRequest; with no match, program 0 is reported.
    for (int i = 0; i < files.size(); ++i)
        if (files.getReference(i).getFullPathName() == currentPath)
            return i;
    return 0;
}

juce::Array<juce::File> InstrumentLibrary::getFiles() const
{
    const juce::ScopedLock sl(lock);
    return files;
}

juce::String InstrumentLibrary::getPath(int index) const
{
    const juce::ScopedLock sl(lock);
    return juce::isPositiveAndBelow(index, files.size()) ? files.getReference(index).getFullPathName() : juce::String();
}

juce::String InstrumentLibrary::getDisplayName(const juce::String& fullPath) const
{
    const juce::ScopedLock sl(lock);
    return displayNames[fullPath];
}

juce::String InstrumentLibrary::getInstrumentFolders() const
{
    const juce::ScopedLock sl(lock);
    return instrumentFolders;
}

void InstrumentLibrary::resolveRequest(int& index, juce::String& path) const
{
    const juce::ScopedLock sl(lock);
    // A path given, or an index out of range, means lookup by path ignoring case, and no match
    // leaves index as it was; otherwise path is filled in from index.
    if (! juce::isPositiveAndBelow(index, files.size()) || path.isNotEmpty())
    {
        for (int i = 0; i < files.size(); ++i)
        {
            if (files.getReference(i).getFullPathName().equalsIgnoreCase(path))
            {
                index = i;
                break;
            }
        }
    }
    else
    {
        path = files.getReference(index).getFullPathName();
    }
}

juce::String InstrumentLibrary::getCurrentPath() const
{
    const juce::ScopedLock sl(lock);
    return currentPath;
}

int InstrumentLibrary::getCurrentIndex() const
{
    const juce::ScopedLock sl(lock);
    return currentIndex;
}

void InstrumentLibrary::setCurrent(const juce::String& path, int index)
{
    // The file has just loaded, so its name is readable now even where the
    // scan met it broken or unreadable (a file repaired since, a drive back).
    const juce::String name = readName && juce::File::isAbsolutePath(path) ? readName(juce::File(path)) : juce::String();
    // As in scan, the name is read before locking.
    const juce::ScopedLock sl(lock);
    currentPath = path;
    currentIndex = index;
    // Only a listed file gets a new name, and only a non-empty one, so a failed read keeps the
    // scanned name.
    if (name.isNotEmpty() && displayNames.contains(path))
        displayNames.set(path, name);
}
