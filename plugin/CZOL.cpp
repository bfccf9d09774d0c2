#include "CZOL.h"
#include "CZOLGUI.h"
#include "parameters/CZOLParameterTree.h"
#include "files/InstrumentFileReader.h"
#include "files/InstrumentFileRecords.h"
#include "OpenFileLimit.h"
#include "library/PluginSettings.h"
#include "loading/PluginStateChunk.h"
#include "Utf8Text.h"
#include "control/EngineControl.h"
#include <chrono>
#include <cmath>

namespace
{
const char* const busNames[CZOL::numOutputBuses] = {
    "Main", "Aux 1", "Aux 2", "Aux 3", "Aux 4", "Aux 5", "Aux 6", "Aux 7",
    "Aux 8", "Aux 9", "Aux 10", "Aux 11", "Aux 12", "Aux 13", "Aux 14", "Aux 15"
};

bool isEchoedKind(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    return kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0;
}
}

CZOL::BusesProperties CZOL::makeBuses()
{
    BusesProperties buses;
    for (const char* name : busNames)
        buses = buses.withOutput(name, juce::AudioChannelSet::stereo(), true);
    return buses;
}

CZOL::CZOL()
    : juce::AudioProcessor(makeBuses()),
      library([](const juce::File& file)
              {
                  std::string name;
                  InstrumentFileReader::readHeader(file.getFullPathName().toStdString(), name, false);
                  // The decoder must never see bytes that are not UTF-8.
                  const std::string text = Utf8Text::repaired(name.data(), name.size());
                  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
              }),
      loader(library, *this)
{
    settings = PluginSettings::open();
    {
        EngineCommand release;
        release.kind = EngineCommand::Kind::releaseVoices;
        releaseSlot = engine.getControl().addHostValue(release);
    }

    clearPeaks();
    juce::FloatVectorOperations::disableDenormalisedNumberSupport(true);

    const juce::String instrumentFolders = PluginSettings::chooseInstrumentFolders(
        PluginSettings::defaultInstrumentFolderOfThisModule(),
        settings->getValue(PluginSettings::folderListKey(vendorName, pluginName)));

    CLookAndFeel::makeProcessDefault(*lookAndFeel);

    engine.setDelegate(this);
    loader.setLoadSucceeded(true);

    scanInstruments(instrumentFolders);
    constructing = false;

    CZOLParameterTree::addTo(*this);
}

CZOL::~CZOL()
{
    // No job outlives the settings file or the engine: queued jobs are
    // dropped, a running load is cancelled at its next progress report (or
    // gives up its wait for the message thread) and is waited for.
    loader.shutdown();

    if (settings != nullptr)
    {
        settings->saveIfNeeded();
        // The file's delayed save is a message-thread timer, whose callback
        // may be running there right now. Hosts may destroy the processor on
        // another thread: the file is then deleted on the message thread.
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages != nullptr && !messages->isThisTheMessageThread())
        {
            std::shared_ptr<juce::PropertiesFile> handedOver(settings.release());
            juce::MessageManager::callAsync([handedOver] { handedOver->saveIfNeeded(); });
        }
        settings.reset();
    }
    engine.setDelegate(nullptr);
}

//==== juce::AudioProcessor ================================================

const juce::String CZOL::getName() const
{
    return pluginName;
}

void CZOL::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Streaming voices keep what the host's largest block plays between two
    // refills, whatever the instrument file asks.
    engine.setMaximumBlockSize(maximumExpectedSamplesPerBlock);
    // Processing starts again: events queued until the first block are due at
    // its first frame.
    engine.restartBlockClock();
    const float rate = static_cast<float>(sampleRate);
    if (rate > 0.0f)
    {
        // The effects' lines and every zone are sized for the rate in an
        // exclusive section (no block runs before playback starts). A load
        // rebuilds groups and voices meanwhile: the rate is then applied when
        // the load ends instead of waiting here.
        pendingSampleRate = rate;
        if (!engine.isLoading())
            applyPendingSampleRate();
    }
    engine.getControl().setPlaybackActive(true);
    loadFirstInstrumentNow();
}

void CZOL::applyPendingSampleRate()
{
    EngineControl::Exclusive section(engine.getControl());
    if (!section.held())
        return;
    const float rate = pendingSampleRate.exchange(0.0f);
    if (rate > 0.0f)
        engine.setSampleRate(rate);
}

void CZOL::releaseResources()
{
    // No blocks until the next prepareToPlay: hand-overs take effect at once.
    engine.getControl().setPlaybackActive(false);
}

void CZOL::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    const bool offline = isNonRealtime();
    // Offline there is no deadline: a bounce renders the instrument (and the
    // saved state) asked for, never the silence of its load.
    if (offline)
        waitForPendingLoad();
    // Offline, streaming voices serve their refills before they play them.
    engine.setNonRealtime(offline);
    // In real time a load keeps the render out (silent blocks) through the
    // engine's own state, with no lock this thread takes. A note struck
    // meanwhile is not kept to sound late, when the load ends; everything
    // else is (a note's end, the pedal, controllers), so that an instrument
    // that plays on after a failed load has heard it.
    const bool loadRunning = !offline && engine.isLoading();

    // The editor is reached only through its registration; the use below
    // keeps an editor that is being deleted waiting for the end of this
    // block's echo (not its render), so no block skips its echo (a skipped
    // note-off would leave a key lit) and none waits for the message thread.
    // The echo goes through a lock-free ring to the message thread, which
    // lights the keys and sets the buttons and knobs.
    {
        const EditorUse use(*this);
        CEditorLink* echo = (!offline && use.get() != nullptr && use.get()->isShownForEcho()) ? use.get() : nullptr;

        for (const auto metadata : midiMessages)
        {
            const int size = metadata.numBytes;
            if (size < 1 || size > 3)
                continue;
            // Data bytes keep seven bits, as MIDI defines them.
            uint8_t bytes[3] = { metadata.data[0],
                                 static_cast<uint8_t>(size > 1 ? (metadata.data[1] & 0x7F) : 0),
                                 static_cast<uint8_t>(size > 2 ? (metadata.data[2] & 0x7F) : 0) };
            if (loadRunning && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0)
                continue;
            if (echo != nullptr && isEchoedKind(bytes[0]))
                editorEcho.push(bytes, size, metadata.samplePosition);
            engine.queueMidiMessage(bytes, metadata.samplePosition);
        }
    }
    midiMessages.clear();

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            const double bpm = position->getBpm().orFallback(120.0);
            int denominator = 4;
            if (const auto signature = position->getTimeSignature())
                denominator = signature->denominator;
            engine.setTempo(static_cast<float>(bpm), denominator);
        }
    }

    const int numSamples = buffer.getNumSamples();
    float* pairs[pairChannels];
    mapBusesToPairs(buffer, pairs);
    engine.render(pairs, pairChannels, numSamples);

    if (!offline)
        outputPeaks.raiseFromBlock(pairs, pairChannels, numSamples);
}

void CZOL::mapBusesToPairs(juce::AudioBuffer<float>& buffer, float** pairs) const
{
    // The framework's buffer holds only the enabled buses, one after another:
    // when a host switches off some auxiliary buses, the channels of a later
    // bus follow the main pair directly. The engine writes pair k to channels
    // 2k and 2k + 1 of what it is given, so every bus gets its own slot here,
    // empty (nullptr) when the bus is off or has no room for a pair. Channels
    // that hold no pair (a mono or surround auxiliary bus) are silenced, since
    // the render only writes the slots it gets.
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    float* const* channels = buffer.getArrayOfWritePointers();
    int first = 0;
    for (int k = 0; k < numOutputBuses; ++k)
    {
        pairs[2 * k] = nullptr;
        pairs[2 * k + 1] = nullptr;
        const auto* bus = getBus(false, k);
        const int width = bus != nullptr && bus->isEnabled() ? bus->getNumberOfChannels() : 0;
        const bool paired = width >= 2 && first + 1 < numChannels;
        if (paired)
        {
            pairs[2 * k] = channels[first];
            pairs[2 * k + 1] = channels[first + 1];
        }
        for (int c = paired ? first + 2 : first; c < first + width && c < numChannels; ++c)
            juce::FloatVectorOperations::clear(channels[c], numSamples);
        first += width;
    }
    for (int c = first; c < numChannels; ++c)
        juce::FloatVectorOperations::clear(channels[c], numSamples);
}

double CZOL::getTailLengthSeconds() const
{
    return 0.0;
}

bool CZOL::acceptsMidi() const
{
    return true;
}

bool CZOL::producesMidi() const
{
    return false;
}

void CZOL::reset()
{
    engine.restartBlockClock();
    // Hosts may reset on the audio thread: the release is written into a
    // slot of its own (never waited for, whatever is pending), taken at the
    // next block start or after a load.
    if (!engine.isClosing())
        engine.getControl().writeHostValue(releaseSlot, 0);
}

juce::AudioProcessorEditor* CZOL::createEditor()
{
    loadFirstInstrumentNow();
    return new CZOLGUI(*this);
}

bool CZOL::hasEditor() const
{
    return true;
}

int CZOL::getNumPrograms()
{
    return library.getNumPrograms();
}

int CZOL::getCurrentProgram()
{
    return library.getCurrentProgram();
}

void CZOL::setCurrentProgram(int index)
{
    loadInstrument(index, {}, {}, false);
}

const juce::String CZOL::getProgramName(int index)
{
    return library.getProgramName(index);
}

void CZOL::changeProgramName(int, const juce::String&) {}

void CZOL::getStateInformation(juce::MemoryBlock& destData)
{
    const size_t start = destData.getSize();
    // A restore still on its way: the host gets back what it gave, so a
    // pending or failed restore never saves another instrument under its
    // name; what the host wrote since it asked for it goes on top, as it will
    // in the engine.
    uint64_t restoreTicket = 0;
    if (pendingState.appendTo(destData, restoreTicket))
    {
        engine.getControl().forEachHostValueAfter(restoreTicket, [&](const EngineCommand& write)
                                                  { PluginStateChunk::overlay(destData, start, write); });
        return;
    }

    // What was asked for last, read in one step with whether it has loaded:
    // a request counts from the moment the host made it, also while it is
    // still on its way to the message thread.
    const InstrumentLoader::Request asked = loader.getRequest();
    if (!asked.pending)
    {
        const juce::String current = library.getCurrentPath();
        const juce::String path = juce::File::isAbsolutePath(current) ? juce::File(current).getFullPathName() : current;
        // One moment of the engine: the snapshot published at a block
        // boundary once the host's changes made before this call are in it
        // (the audio thread never waits for this).
        if (engine.getControl().readCurrent([&](const EngineSnapshot& snapshot, const MInstrument&)
                                            { PluginStateChunk::write(destData, path, snapshot); }))
            return;
        destData.setSize(start);
        PluginStateChunk::appendPath(destData, path);
        return;
    }
    // The instrument asked for has not loaded yet (its load waits or runs):
    // never wait for it.
    appendStateOnItsWay(destData, asked.path, asked.ticket);
}

void CZOL::appendStateOnItsWay(juce::MemoryBlock& destData, const juce::String& path, uint64_t requestTicket)
{
    // Without host writes since the request, the instrument is saved as its
    // path alone: it comes back with its file's settings, which is what it
    // will have.
    bool written = false;
    const EngineControl& control = engine.getControl();
    control.forEachHostValueAfter(requestTicket, [&](const EngineCommand& write)
                                  {
                                      written = written || write.kind == EngineCommand::Kind::settingsField
                                                || write.kind == EngineCommand::Kind::groupField;
                                  });
    InstrumentFileRecords records;
    if (!written || !records.read(path.toStdString()))
    {
        PluginStateChunk::appendPath(destData, path);
        return;
    }
    // Otherwise the file's records with those writes on top, as the load
    // will leave the engine. One byte after the last record tells a host
    // reading the state that it was not written from the loaded engine (a
    // restore reads no further than the records).
    const size_t start = destData.getSize();
    EngineSnapshot loaded;
    loaded.settings = records.settings;
    loaded.groups = records.groups;
    loaded.currentGroup = records.selectedGroup;
    PluginStateChunk::write(destData, path, loaded);
    const char mark = 0;
    destData.append(&mark, 1);
    control.forEachHostValueAfter(requestTicket, [&](const EngineCommand& write)
                                  { PluginStateChunk::overlay(destData, start, write); });
}

void CZOL::setStateInformation(const void* data, int sizeInBytes)
{
    juce::String path;
    juce::MemoryBlock block;
    if (!PluginStateChunk::split(data, sizeInBytes, path, block))
        return;
    if (path.isEmpty())
        return;
    // Where the restore stands among the host's writes: those made after
    // this call go on top of it, however long its load takes.
    const uint64_t ticket = engine.getControl().takeTicket();
    // Pending before the request: the job may apply it at once.
    pendingState.set(data, static_cast<size_t>(sizeInBytes), path, block, ticket);
    requestLoad(-1, path, block, true, ticket);
    // Nothing will arrive for a chunk without settings that names the
    // instrument already loaded and no longer loading.
    if (block.isEmpty() && !loader.isLoading() && library.getCurrentPath() == path)
        pendingState.supersede();
}

bool CZOL::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==== Meter peaks ==========================================================

float CZOL::getPeak(int index) const
{
    return outputPeaks.get(index);
}

void CZOL::clearPeaks()
{
    outputPeaks.clear();
}

void CZOL::takePeaks(float* destination)
{
    outputPeaks.takeAll(destination);
}

//==== Editor registration ==================================================

void CZOL::registerEditor(CEditorLink* editor)
{
    editorLink.store(editor);
    if (editor != nullptr)
    {
        editorEcho.editorRegistered();
        refreshRequests.editorRegistered();
    }
}

void CZOL::unregisterEditor(CEditorLink* editor)
{
    CEditorLink* expected = editor;
    if (!editorLink.compare_exchange_strong(expected, nullptr))
        return;
    // A use that read the editor before the store ends within one block's
    // echo or one progress hand-off; none starts with it afterwards.
    while (editorUsers.load() != 0)
        std::this_thread::yield();
}

CZOL::EditorUse::EditorUse(const CZOL& owner) : processor(owner)
{
    // The count goes up before the editor is read: unregisterEditor clears
    // the editor before it reads the count, so either this use sees no
    // editor or the unregistering thread sees this use.
    processor.editorUsers.fetch_add(1);
    editor = processor.editorLink.load();
}

CZOL::EditorUse::~EditorUse()
{
    processor.editorUsers.fetch_sub(1);
}

void CZOL::RefreshRequests::editorRegistered()
{
    if (!isTimerRunning())
        startTimer(pollIntervalMs);
}

void CZOL::RefreshRequests::request()
{
    // What the engine reports now reaches the snapshot after the newest one.
    const uint64_t target = processor.engine.getControl().getPublishedCount() + 1;
    uint64_t known = wanted.load();
    while (known < target && !wanted.compare_exchange_weak(known, target))
    {
    }
}

void CZOL::RefreshRequests::timerCallback()
{
    auto* editor = processor.getRegisteredEditor();
    if (editor == nullptr)
    {
        // Requests made while no editor is open refresh nothing; the polling
        // starts again when an editor registers.
        shown = wanted.load();
        retry.store(false);
        stopTimer();
        return;
    }
    // While no block comes, the refresh's own read publishes what changed.
    EngineControl& control = processor.engine.getControl();
    const uint64_t target = wanted.load();
    const bool due = target > shown && (control.getPublishedCount() >= target || !control.isServed());
    if (due || retry.exchange(false))
    {
        if (due)
            shown = target;
        editor->refreshAsync();
    }
}

//==== Instrument library and loading ======================================

void CZOL::scanInstruments(const juce::String& folders)
{
    if (library.scan(folders) == 0)
        return;
    if (constructing)
    {
        // Asked for now, loaded later: what the host writes from now on goes
        // on top of the file's settings once it has loaded, and a save names
        // it meanwhile.
        loadRequestsMade.fetch_add(1);
        loader.deferFirst(0, library.getPath(0), engine.getControl().takeTicket());
        firstLoadTimer.start();
    }
    else
    {
        loadInstrument(0, {}, {}, false);
    }
    if (settings != nullptr)
    {
        settings->setValue(PluginSettings::folderListKey(vendorName, pluginName), folders);
        settings->save();
    }
}

void CZOL::loadFirstInstrumentNow()
{
    loader.startDeferred();
}

void CZOL::loadInstrument(int index, juce::String path, juce::MemoryBlock state, bool applyIfSame)
{
    // Every request replaces a restore that has not been applied yet
    // (setStateInformation marks its own restore pending after this).
    pendingState.supersede();
    requestLoad(index, std::move(path), std::move(state), applyIfSame, engine.getControl().takeTicket());
}

void CZOL::requestLoad(int index, juce::String path, juce::MemoryBlock state, bool applyIfSame,
                       uint64_t requestTicket)
{
    // Any request for an instrument replaces the first instrument's load
    // that waits. Counted before it is made, so a rendering thread that sees
    // its work pending never takes it for an older request whose offline
    // wait ran out.
    loadRequestsMade.fetch_add(1);
    loader.loadInstrument(index, std::move(path), std::move(state), applyIfSame, requestTicket);
}

void CZOL::waitForPendingLoad()
{
    // A host may render before anything asked for the first instrument.
    loadFirstInstrumentNow();
    // Every request gets one wait: once it has run out for the newest
    // request (its load waits for an answer nobody gives, say), the blocks
    // render what the engine holds until a new request comes.
    const uint64_t request = loadRequestsMade.load();
    if (request <= offlineWaitSpentOn.load())
        return;
    // On the message thread a request passed there cannot arrive while this
    // thread waits, and nobody can answer the load's questions: those waits
    // give up, and only the jobs are waited for.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    if (!loader.hasPendingWork(!onMessageThread))
        return;
    const AsyncLifeline& lifeline = loader.getLifeline();
    if (onMessageThread)
        lifeline.setMessageThreadWaiting(true);
    // No block comes meanwhile: a saved state handed over by the load is
    // taken back by its writer instead of waiting for one.
    EngineControl& control = engine.getControl();
    control.setBlocksPaused(true);
    const double end = juce::Time::getMillisecondCounterHiRes() + offlineLoadWaitLimitMs.load();
    bool pending = true;
    while ((pending = loader.hasPendingWork(!onMessageThread)) && !loader.isClosing()
           && juce::Time::getMillisecondCounterHiRes() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control.setBlocksPaused(false);
    if (onMessageThread)
        lifeline.setMessageThreadWaiting(false);
    if (pending)
    {
        offlineWaitsRunOut.fetch_add(1);
        uint64_t spent = offlineWaitSpentOn.load();
        while (spent < request && !offlineWaitSpentOn.compare_exchange_weak(spent, request))
        {
        }
    }
}

bool CZOL::waitForLoads(int timeoutMs)
{
    loadFirstInstrumentNow();
    return loader.waitUntilIdle(timeoutMs);
}

//==== VRXDelegate ==========================================================

bool CZOL::loadProgress(float fraction, const std::string& /*groupName*/, const std::string& /*sampleName*/)
{
    // Once destruction has begun the load is cancelled.
    if (loader.isClosing())
        return false;
    const EditorUse use(*this);
    if (use.get() != nullptr)
        use.get()->setLoadProgressAsync(fraction);
    return true;
}

void CZOL::activeGroupsChanged()
{
    // Also called from the render and the pool thread: the request is only
    // marked here and carried out on the message thread.
    refreshRequests.request();
}

void CZOL::locateMissingSample(const std::string& path, char* result)
{
    missingSampleSearch.locateMissingSample(path, result);
}

void CZOL::settingsChanged()
{
    activeGroupsChanged();
}

//==== LoadTarget ===========================================================

juce::int32 CZOL::readInstrumentColour(const juce::String& path)
{
    std::string author;
    return InstrumentFileReader::readHeader(path.toStdString(), author, true);
}

void CZOL::loadRequested(juce::int32 colour)
{
    // Message thread.
    if (auto* editor = getRegisteredEditor())
        editor->loadRequested(colour, 1000);
}

void CZOL::setWaitCursorVisible(bool visible)
{
    // The cursor matters over the plug-in's own window; without an editor
    // (a command-line host has no display at all) there is none to change.
    if (visible && !waitCursorShown && hasOpenEditor())
    {
        waitCursorShown = true;
        juce::MouseCursor::showWaitCursor();
    }
    else if (!visible && waitCursorShown)
    {
        waitCursorShown = false;
        juce::MouseCursor::hideWaitCursor();
    }
}

bool CZOL::loadEngine(const juce::String& path, uint64_t requestTicket)
{
    // The engine keeps the render out while it loads (its own exclusive
    // section; blocks meanwhile are silent): the framework's callback lock,
    // which the audio thread takes around every block, is never taken here.
    const bool succeeded = engine.load(path.toStdString(), requestTicket);
    applyPendingSampleRate();
    return succeeded;
}

void CZOL::applyStateBlock(juce::MemoryBlock state, uint64_t requestTicket)
{
    // Handed over and taken back between two blocks. A block that carries
    // settings but was refused (a playing value that is not a number) leaves
    // the restore pending, saved as the host gave it, like any restore that
    // failed.
    const auto applied = PluginStateChunk::apply(state.getData(), state.getSize(), engine, requestTicket);
    if (applied != PluginStateChunk::Applied::nothing || state.getSize() < PluginStateChunk::headSize)
        pendingState.stateApplied(library.getCurrentPath(), state);
}

//==== Host parameters and state ===========================================

void CZOL::HandOverTimer::timerCallback()
{
    engine.getControl().trySettle();
}

bool CZOL::hasOpenEditor()
{
    return getRegisteredEditor() != nullptr;
}

void CZOL::loadFinishedOnMessageThread()
{
    const bool succeeded = loader.hasLoadSucceeded();
    if (auto* editor = getRegisteredEditor())
        editor->loadFinished(succeeded);
    if (succeeded)
    {
        updateHostDisplay();
        return;
    }
    alerts.post(pluginName, "Unable to load this instrument: " + loader.getRequestedPath(), "OK");
    loader.setLoadSucceeded(false);
}

//==== The factory function =================================================

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Every zone may keep its sample file open: raise the process's limit.
    OpenFileLimit::raiseTo(2048);
    return new CZOL();
}
