#include "library/MissingSampleSearch.h"
#include "loading/AsyncLifeline.h"
#include "DesktopWindows.h"
#include "library/FolderSearch.h"
#include "library/InstrumentLibrary.h"
#include "PathNames.h"
#include "UserFolders.h"
#include "Utf8Text.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <cstring>

// One worker request: the sample path travels to the message thread in
// resolvedSamplePath and the answer comes back in it. Shared, so that a
// worker that gave up and an answer that arrives late never touch freed
// memory.
struct MissingSampleSearch::Request
{
    juce::String resolvedSamplePath;
    juce::WaitableEvent answered { true };
    // The worker stopped waiting (the message thread was itself waiting for
    // the load): the question is not asked when it comes through.
    std::atomic<bool> abandoned { false };
};

MissingSampleSearch::MissingSampleSearch(const AsyncLifeline& ownerLifeline, SettingsAccess settingsAccess)
    : lifeline(ownerLifeline), settings(std::move(settingsAccess)), alive(std::make_shared<bool>(true))
{
    chooser = [this](const juce::String& title, const juce::File& startFolder, FolderAnswer answer)
    {
        showFolderChooser(title, startFolder, std::move(answer));
    };
}

MissingSampleSearch::~MissingSampleSearch()
{
    alive.reset();
    // A chooser belongs to the message thread; hosts may destroy the
    // processor on another one. Its answer, if it still comes, does nothing.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (openChooser != nullptr && messages != nullptr && ! messages->isThisTheMessageThread())
    {
        std::shared_ptr<juce::FileChooser> handedOver(openChooser.release());
        juce::MessageManager::callAsync([handedOver] { (void) handedOver; });
    }
    openChooser.reset();
}

void MissingSampleSearch::setFolderChooser(FolderChooser folderChooser)
{
    chooser = std::move(folderChooser);
}

//==== Worker side ==========================================================

void MissingSampleSearch::locateMissingSample(const std::string& path, char* result)
{
    // A name that is not UTF-8 (the instrument file says what it likes)
    // cannot be sought: not found.
    if (result == nullptr || lifeline.isCut() || ! Utf8Text::isValid(path.data(), path.size()))
        return;

    auto request = std::make_shared<Request>();
    request->resolvedSamplePath = juce::String::fromUTF8(path.data(), static_cast<int>(path.size()));

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Nobody could answer a question while this thread waits for it: only
        // the folders are searched.
        resolve(request->resolvedSamplePath, false, [request](const juce::String& found)
        {
            request->resolvedSamplePath = found;
            request->answered.signal();
        });
    }
    else
    {
        std::weak_ptr<bool> token = alive;
        // Nobody will answer when the message loop cannot take the question.
        const bool asked = lifeline.post([this, token, request]
        {
            if (token.lock() != nullptr)
                resolveMissingSampleOnMessageThread(request);
        });
        if (! asked)
            return;
        // The answer may take as long as the user; the wait ends at once when
        // the owner begins to close.
        while (! request->answered.wait(AsyncLifeline::waitSliceMs))
        {
            if (lifeline.isCut())
                return;
            if (lifeline.isMessageThreadWaiting())
            {
                request->abandoned.store(true);
                return;
            }
        }
    }

    // The event orders the message thread's write before this read.
    const std::string answer = request->resolvedSamplePath.toStdString();
    if (answer.empty() || answer.size() >= answerBufferSize || std::memchr(answer.data(), 0, answer.size()) != nullptr)
        return;
    std::memcpy(result, answer.c_str(), answer.size() + 1);
}

void MissingSampleSearch::resolveMissingSampleOnMessageThread(const std::shared_ptr<Request>& request)
{
    if (request->abandoned.load())
        return;
    resolveMissingSample(request->resolvedSamplePath, [request](const juce::String& found)
    {
        request->resolvedSamplePath = found;
        request->answered.signal();
    });
}

//==== Message-thread side ==================================================

void MissingSampleSearch::resolveMissingSample(const juce::String& samplePath,
                                               std::function<void(const juce::String&)> done)
{
    resolve(samplePath, true, std::move(done));
}

void MissingSampleSearch::resolve(const juce::String& samplePath, bool mayAsk,
                                  std::function<void(const juce::String&)> done)
{
    juce::PropertySet* store = settings ? settings() : nullptr;
    const juce::String remembered = store != nullptr ? store->getValue(missingFolderKey, {}) : juce::String();

    const juce::String fileName = fileNameOf(samplePath);
    if (fileName.isEmpty())
    {
        // A path without a file name names nothing to look for.
        done({});
        return;
    }

    // Where the sample was expected, then where the user pointed last time
    // (while nothing has been picked, the home folder; never the whole disk).
    // A search of a large folder ends as soon as the owner begins to close,
    // which waits for it.
    const AsyncLifeline* owner = &lifeline;
    const std::function<bool()> closing = [owner] { return owner->isCut(); };
    juce::String found = findInFolders(folderOf(samplePath), fileName, closing);
    if (found.isEmpty())
    {
        if (remembered.isNotEmpty())
        {
            found = findInFolders(remembered, fileName, closing);
        }
        else
        {
            juce::Array<juce::File> inHome;
            searchFolder(homeFolder(), fileName, inHome, closing);
            found = firstMatch(inHome, fileName);
        }
    }
    if (found.isNotEmpty() || ! mayAsk || ! chooser || owner->isCut())
    {
        done(found);
        return;
    }

    juce::File startFolder;
    if (remembered.startsWithChar('/'))
        startFolder = juce::File(remembered);
    else if (const auto home = homeFolder(); home.isNotEmpty())
        startFolder = juce::File(home);

    // Late answers, after this object or its owner began to go away, change
    // nothing. The answer is taken under the owner's lifeline, so an owner
    // closing on another thread waits for an answer being taken right now
    // instead of freeing the settings under it.
    std::weak_ptr<bool> token = alive;
    auto answered = std::make_shared<std::optional<juce::String>>();
    auto take = lifeline.guard([this, token, answered, closing, fileName, done]
    {
        if (token.lock() == nullptr)
            return;
        if (! answered->has_value())
        {
            done({});
            return;
        }
        const juce::String folder = **answered;
        if (juce::PropertySet* store = settings ? settings() : nullptr)
            store->setValue(missingFolderKey, folder);
        done(findInFolders(folder, fileName, closing));
    });
    chooser("Locate Sample Folder for " + fileName, startFolder,
            [answered, take](std::optional<juce::String> folder)
            {
                *answered = std::move(folder);
                take();
            });
}

void MissingSampleSearch::showFolderChooser(const juce::String& title, const juce::File& startFolder,
                                            FolderAnswer answer)
{
    // Without a display (a host run from a terminal or a build machine)
    // there is nobody to ask; on a display without a window manager the
    // question could lie hidden for ever, and on one whose windows would end
    // the host's process it is never shown. The question then counts as
    // unanswered and the load goes on.
    if (!DesktopWindows::canAskQuestions())
    {
        answer(std::nullopt);
        return;
    }

    // The previous chooser, if any, has answered already: one question is
    // open at a time. The framework's own browser: a desktop helper (zenity,
    // kdialog) would be started from the host's process and change its
    // working folder.
    openChooser = std::make_unique<juce::FileChooser>(title, startFolder, "*", false, false, nullptr);
    DesktopWindows::openTrapped([this, &answer] {
        openChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                 [answer = std::move(answer)](const juce::FileChooser& shown)
                                 {
                                     const auto results = shown.getResults();
                                     if (results.isEmpty())
                                         answer(std::nullopt);
                                     else
                                         answer(results.getReference(0).getFullPathName());
                                 });
    });
}

//==== Searching ============================================================

juce::String MissingSampleSearch::findInFolders(const juce::String& folderList, const juce::String& fileName,
                                                const std::function<bool()>& shouldStop)
{
    if (fileName.isEmpty())
        return {};
    juce::Array<juce::File> found;
    for (const auto& entry : InstrumentLibrary::splitFolderList(folderList))
        searchFolder(entry, fileName, found, shouldStop);
    return firstMatch(found, fileName);
}

void MissingSampleSearch::searchFolder(const juce::String& folder, const juce::String& fileName,
                                       juce::Array<juce::File>& found, const std::function<bool()>& shouldStop)
{
    // Only a rooted path names a folder here, and the root itself is never
    // searched whole.
    if (! folder.startsWithChar('/') || folder.trimCharactersAtEnd("/").isEmpty())
        return;
    FolderSearch::findFiles(juce::File(folder),
                            [&fileName](const juce::String& name) { return name.equalsIgnoreCase(fileName); },
                            found, shouldStop);
}

juce::String MissingSampleSearch::firstMatch(const juce::Array<juce::File>& found, const juce::String& fileName)
{
    for (const auto& file : found)
        if (file.getFileName() == fileName)
            return file.getFullPathName();
    return found.isEmpty() ? juce::String() : found.getReference(0).getFullPathName();
}

juce::String MissingSampleSearch::fileNameOf(const juce::String& samplePath)
{
    return juce::String::fromUTF8(PathNames::fileName(samplePath.toStdString()).c_str());
}

juce::String MissingSampleSearch::folderOf(const juce::String& samplePath)
{
    const std::string folder = PathNames::parentFolder(samplePath.toStdString());
    return juce::String::fromUTF8(PathNames::toOpenable(folder).c_str());
}

juce::String MissingSampleSearch::homeFolder()
{
    const juce::String home = juce::String::fromUTF8(UserFolders::home().c_str());
    if (! home.startsWithChar('/') || home.trimCharactersAtEnd("/").isEmpty())
        return {};
    return home;
}
