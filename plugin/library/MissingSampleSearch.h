#pragma once
#include <juce_data_structures/juce_data_structures.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AsyncLifeline;

namespace juce
{
class FileChooser;
}

// Finds a sample file that an instrument names but that cannot be opened.
//
// A file of the same name (compared exactly, ignoring letter case) is sought
// below the folder where the sample was expected, then below the folder the
// user picked last time ("missing folder" in the settings file; the user's
// home folder while none has been picked), and last the user is asked to pick
// a folder. A picked folder is remembered even when the sample is not there;
// a cancelled question remembers nothing.
//
// Threads: the engine's load asks from the worker thread (locateMissingSample)
// and waits; the search, the settings and the folder chooser belong to the
// message thread. The chooser is shown without a modal loop, and the worker's
// wait gives up as soon as the owner's lifeline is cut, so the owner can be
// destroyed while the chooser is open.
class MissingSampleSearch
{
public:
    // The chooser's answer: the full path of the folder picked, or nothing
    // when the user cancelled. Message thread.
    using FolderAnswer = std::function<void(std::optional<juce::String> folder)>;
    // Asks the user for a folder, with a title and a folder to start in; calls
    // the answer exactly once, on the message thread, now or later. Tests put
    // their own in place of the real chooser.
    using FolderChooser = std::function<void(const juce::String& title, const juce::File& startFolder,
                                             FolderAnswer answer)>;
    // The settings in which the picked folder is remembered (nullptr: none).
    using SettingsAccess = std::function<juce::PropertySet*()>;

    // The settings key of the folder picked last.
    static constexpr const char* missingFolderKey = "missing folder";
    // The size of the engine's answer buffer, terminating 0 included.
    static constexpr size_t answerBufferSize = 512;

    // lifeline: cut by the owner when it begins to close; from then on nothing
    // is posted and a waiting worker gives up.
    MissingSampleSearch(const AsyncLifeline& lifeline, SettingsAccess settings);
    // Message thread. Closes a chooser that is still open; its answer never
    // arrives. No worker may be waiting in locateMissingSample any more.
    ~MissingSampleSearch();
    MissingSampleSearch(const MissingSampleSearch&) = delete;
    MissingSampleSearch& operator=(const MissingSampleSearch&) = delete;

    // Replaces the real folder chooser (message thread, before any request).
    void setFolderChooser(FolderChooser chooser);

    // Worker thread: the answer for a sample path (UTF-8) that failed to open,
    // written into result (answerBufferSize bytes, cleared by the caller) as a
    // NUL-terminated UTF-8 path; left empty when nothing was found, the answer
    // does not fit, or the owner is closing. Waits for the message thread.
    void locateMissingSample(const std::string& path, char* result);

    // Message thread: the search for one sample path; done receives the full
    // path found or the empty string, at once or, when the user is asked,
    // later (never, when the owner closes first).
    void resolveMissingSample(const juce::String& samplePath, std::function<void(const juce::String&)> done);

    // The first file named fileName (exactly, ignoring case; never taken as a
    // wildcard pattern) below the folders of a ";"-separated folder list,
    // split as the instrument folder list is; each folder is searched with
    // all its sub-folders, and a link back to a folder above is followed at
    // most once. Among equal names a file whose letter case matches exactly
    // comes first. "" when none.
    // A search ends early, finding nothing more, once shouldStop says so.
    static juce::String findInFolders(const juce::String& folderList, const juce::String& fileName,
                                      const std::function<bool()>& shouldStop = {});

    // The file name of a sample path: what follows its last "/" or "\".
    static juce::String fileNameOf(const juce::String& samplePath);
    // The folder of a sample path, with "/" separators ("" when it has none).
    static juce::String folderOf(const juce::String& samplePath);

private:
    struct Request;

    // The message-thread side of a worker's request.
    void resolveMissingSampleOnMessageThread(const std::shared_ptr<Request>& request);
    // The search; the user is asked only when mayAsk is set.
    void resolve(const juce::String& samplePath, bool mayAsk, std::function<void(const juce::String&)> done);
    // Searches one folder tree, appending what it finds.
    static void searchFolder(const juce::String& folder, const juce::String& fileName,
                             juce::Array<juce::File>& found, const std::function<bool()>& shouldStop);
    static juce::String firstMatch(const juce::Array<juce::File>& found, const juce::String& fileName);
    // The user's home folder, "" when it is the root folder or unknown.
    static juce::String homeFolder();
    // The real chooser: the system's folder chooser, shown asynchronously.
    void showFolderChooser(const juce::String& title, const juce::File& startFolder, FolderAnswer answer);

    const AsyncLifeline& lifeline;
    const SettingsAccess settings;
    FolderChooser chooser;
    std::unique_ptr<juce::FileChooser> openChooser;
    // Expires with this object: answers and posted calls that arrive later do
    // nothing.
    std::shared_ptr<bool> alive;
};
