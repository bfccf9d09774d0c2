/*
 * Runs the editor's three file choosers one at a time through launch, which keeps the open chooser
 * in chooser and refuses another launch until it has ended. Each completion callback holds only a
 * weak reference to alive, so it does nothing once this object is deleted. Otherwise it drops the
 * chooser and hands the result to one of the *Chosen handlers, which pass it on through target's
 * callbacks. Only "Open Instrument" reads and writes its start folder in the settings under
 * loadInstrumentKey.
 */
#include "EditorChoosers.h"
#include "DesktopWindows.h"
#include "library/InstrumentLibrary.h"

EditorChoosers::EditorChoosers(Target chooserTarget)
    : target(std::move(chooserTarget)), alive(std::make_shared<EditorChoosers*>(this))
{
}

EditorChoosers::~EditorChoosers()
{
    // alive goes first, so a completion callback run while or after the chooser is destroyed finds
    // no owner and returns.
    alive.reset();
    chooser.reset();
}

bool EditorChoosers::launch(const juce::String& title, const juce::File& start, const juce::String& patterns,
                            int flags, void (EditorChoosers::*handler)(const juce::File&))
{
    if (chooser != nullptr)
        return false;
    // The framework's own browser: a desktop helper (zenity, kdialog) would be
    // started from the host's process and change its working folder.
    chooser = std::make_unique<juce::FileChooser>(title, start, patterns, false);
    std::weak_ptr<EditorChoosers*> owner = alive;
    DesktopWindows::openTrapped([this, flags, owner, handler] {
        chooser->launchAsync(flags, [owner, handler](const juce::FileChooser& done) {
            // The lock fails once the destructor has reset alive.
            auto self = owner.lock();
            if (self == nullptr)
                return;
            EditorChoosers& choosers = **self;
            // The result is copied before the reset because done is the chooser itself. Resetting
            // before the handler also lets the handler launch another chooser, since launch
            // refuses while chooser is set.
            const juce::File result = done.getResult();
            // Nothing of the chooser is touched after this: the handler may
            // start a load or a scan that rebuilds the editor's player.
            choosers.chooser.reset();
            (choosers.*handler)(result);
        });
    });
    return true;
}

juce::File EditorChoosers::openInstrumentStart() const
{
    juce::String remembered;
    if (auto* settings = target.settings ? target.settings() : nullptr)
        remembered = settings->getValue(loadInstrumentKey);
    // A relative or empty remembered value falls back to the module folder, and without a
    // moduleFolder callback to an empty File.
    if (remembered.isNotEmpty() && juce::File::isAbsolutePath(remembered))
        return juce::File(remembered);
    return target.moduleFolder ? target.moduleFolder() : juce::File();
}

bool EditorChoosers::openInstrument()
{
    return launch("Open Instrument", openInstrumentStart(), "*.vrx",
                  juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                  &EditorChoosers::openInstrumentChosen);
}

bool EditorChoosers::loadInstrument()
{
    return launch("Load Instrument", target.moduleFolder ? target.moduleFolder() : juce::File(), "*.vrx",
                  juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                  &EditorChoosers::loadInstrumentChosen);
}

bool EditorChoosers::locateInstrumentFolder()
{
    return launch("Locate instrument folder", target.profileFolder ? target.profileFolder() : juce::File(), {},
                  juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                  &EditorChoosers::folderChosen);
}

void EditorChoosers::openInstrumentChosen(const juce::File& file)
{
    const juce::String path = file.getFullPathName();
    // An empty path is a cancelled chooser: nothing is loaded and nothing is remembered.
    if (path.isEmpty())
        return;
    if (target.loadInstrument)
        target.loadInstrument(-1, path);
    // Remembered whether or not the load succeeds.
    if (auto* settings = target.settings ? target.settings() : nullptr)
        settings->setValue(loadInstrumentKey, file.getParentDirectory().getFullPathName());
}

void EditorChoosers::loadInstrumentChosen(const juce::File& file)
{
    const juce::String path = file.getFullPathName();
    // Unlike openInstrumentChosen this stores no folder, so "Load Instrument" always starts in the
    // module folder.
    if (path.isNotEmpty() && target.loadInstrument)
        target.loadInstrument(-1, path);
}

void EditorChoosers::folderChosen(const juce::File& folder)
{
    const juce::String path = folder.getFullPathName();
    // A cancelled chooser, or a folder no longer on disk, starts no scan.
    if (path.isEmpty() || !folder.exists())
        return;
    // A folder whose name holds ";" goes into the list quoted.
    const juce::String entry = InstrumentLibrary::folderListEntry(path);
    // An empty entry from folderListEntry starts no scan either.
    if (entry.isNotEmpty() && target.scanInstruments)
        target.scanInstruments(entry);
}
