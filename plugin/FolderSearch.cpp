/*
 * Depth-first search with an explicit stack: each folder's children are listed with links
 * followed, a folder is queued only when its FolderIdentity is new to the searched set, and files
 * whose names pass the test are appended to results.
 */
#include "FolderSearch.h"
#include "FolderIdentity.h"
#include <set>
#include <vector>

void FolderSearch::findFiles(const juce::File& folder, const NameTest& test, juce::Array<juce::File>& results)
{
    FolderIdentity rootIdentity;
    // A root whose identity cannot be read adds nothing.
    if (! FolderIdentity::of(folder.getFullPathName().toStdString(), rootIdentity))
        return;

    std::set<FolderIdentity> searched { rootIdentity };
    std::vector<juce::File> pending { folder };
    while (! pending.empty())
    {
        const juce::File current = pending.back();
        pending.pop_back();
        const auto children = current.findChildFiles(juce::File::findFilesAndDirectories, false, "*",
                                                     juce::File::FollowSymlinks::yes);
        // Sub-folders are searched in the order found, after this folder's files.
        std::vector<juce::File> subFolders;
        for (const auto& child : children)
        {
            if (child.isDirectory())
            {
                FolderIdentity identity;
                if (FolderIdentity::of(child.getFullPathName().toStdString(), identity)
                    && searched.insert(identity).second)
                    subFolders.push_back(child);
            }
            else if (test(child.getFileName()))
            {
                results.add(child);
            }
        }
        // Reversed so the stack pops them in found order: found A then B, pushed B then A, so A
        // and everything below it come before B.
        for (auto it = subFolders.rbegin(); it != subFolders.rend(); ++it)
            pending.push_back(*it);
    }
}

bool FolderSearch::hasExtension(const juce::String& fileName, const juce::String& extension)
{
    return fileName.length() >= extension.length() && fileName.endsWithIgnoreCase(extension);
}
