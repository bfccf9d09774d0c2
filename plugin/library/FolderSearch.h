#pragma once
#include <juce_core/juce_core.h>
#include <functional>

// Finds files in a folder and all its sub-folders. Hidden files are included
// and symbolic links are followed, but every folder is searched at most once,
// however many links lead to it, so a link that loops back to a folder above
// it cannot make a search endless.
class FolderSearch
{
public:
    using NameTest = std::function<bool(const juce::String& fileName)>;
    // Asked before each folder is read: true ends the search early.
    using StopTest = std::function<bool()>;

    // Appends every file (anything that is not a folder) whose name passes the
    // test to results. A folder that does not exist adds nothing. The search
    // ends early, with what it found so far, once shouldStop says so.
    static void findFiles(const juce::File& folder, const NameTest& test, juce::Array<juce::File>& results,
                          const StopTest& shouldStop = {});

    // True when the file name ends in the extension (given with its "."),
    // ignoring letter case: "a.VRX" has the extension ".vrx".
    static bool hasExtension(const juce::String& fileName, const juce::String& extension);
};
