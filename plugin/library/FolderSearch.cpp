#include "library/FolderSearch.h"
#include "FolderIdentity.h"
#include "Utf8Text.h"
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

void FolderSearch::findFiles(const juce::File& folder, const NameTest& test, juce::Array<juce::File>& results,
                             const StopTest& shouldStop)
{
    FolderIdentity rootIdentity;
    if (! FolderIdentity::of(folder.getFullPathName().toStdString(), rootIdentity))
        return;

    std::set<FolderIdentity> searched { rootIdentity };
    std::vector<juce::File> pending { folder };
    while (! pending.empty() && ! (shouldStop && shouldStop()))
    {
        const juce::File current = pending.back();
        pending.pop_back();
        const std::string currentPath = current.getFullPathName().toStdString();

        // The folder is read here rather than through the framework's
        // iterator, which trusts every name to be UTF-8: a name that is not
        // (any byte string is a valid name here) would make it write past the
        // string it builds. Such a name cannot be represented, so it is left
        // out.
        std::error_code error;
        std::filesystem::directory_iterator entries(
            currentPath, std::filesystem::directory_options::skip_permission_denied, error);
        if (error)
            continue;

        // Sub-folders are searched in the order found, after this folder's files.
        std::vector<juce::File> subFolders;
        for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error))
        {
            if (error)
                break;
            const std::string name = entries->path().filename().native();
            if (name.empty() || ! Utf8Text::isValid(name.data(), name.size()))
                continue;
            const juce::File child = current.getChildFile(juce::String::fromUTF8(name.data(), static_cast<int>(name.size())));
            std::error_code statError;
            if (std::filesystem::is_directory(entries->path(), statError)) // links followed
            {
                FolderIdentity identity;
                if (FolderIdentity::of(entries->path().native(), identity) && searched.insert(identity).second)
                    subFolders.push_back(child);
            }
            else if (test(child.getFileName()))
            {
                results.add(child);
            }
        }
        for (auto it = subFolders.rbegin(); it != subFolders.rend(); ++it)
            pending.push_back(*it);
    }
}

bool FolderSearch::hasExtension(const juce::String& fileName, const juce::String& extension)
{
    return fileName.length() >= extension.length() && fileName.endsWithIgnoreCase(extension);
}
