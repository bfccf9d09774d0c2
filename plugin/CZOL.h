#pragma once
#include "CEditorLink.h"
#include "EditorEchoQueue.h"
#include "CLookAndFeel.h"
#include "library/InstrumentLibrary.h"
#include "loading/InstrumentLoader.h"
#include "loading/LoadTarget.h"
#include "library/MissingSampleSearch.h"
#include "MInstrument.h"
#include "OutputPeaks.h"
#include "PostedAlerts.h"
#include "loading/PendingStateChunk.h"
#include "VRXDelegate.h"
#include "HostParameterWrite.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The audio processor the host drives: it owns one sound engine, declares the
// sixteen stereo output buses, passes the host's MIDI and tempo into the
// engine, renders every block through it and keeps the meter peaks.
//
// Threads: construction, destruction, programs, state and load requests run on
// the message thread; processBlock on the host's audio thread; load and state
// jobs on the pool's single worker. Only the audio thread changes what the
// render reads while the host plays: every other thread hands its changes
// over to the engine and reads its published snapshots (EngineControl, see
// MInstrument.h); host parameter values are handed over the same way
// whatever thread delivers them (HostParameterWrite).
class CZOL : public juce::AudioProcessor, public VRXDelegate, public LoadTarget
{
public:
    static constexpr int numOutputBuses = 16;
    // One stereo pair per output bus, as the engine and the meters count them.
    static constexpr int pairChannels = 2 * numOutputBuses;
    static constexpr int numPeaks = OutputPeaks::count;

    CZOL();
    ~CZOL() override;

    //==== juce::AudioProcessor ============================================
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    //==== Meter peaks ======================================================
    // The peak at index 0..33, 0 outside; does not clear it.
    float getPeak(int index) const;
    // All 34 peaks to 0.
    void clearPeaks();
    // Takes all 34 peaks into destination and clears them in the same atomic
    // step per value, so no peak raised meanwhile is lost.
    void takePeaks(float* destination);
    OutputPeaks& getOutputPeaks() { return outputPeaks; }

    //==== Editor registration ==============================================
    // The editor registers itself in its constructor and unregisters first
    // thing in its destructor (message thread). Unregistering waits until no
    // other thread uses the editor (an audio block echoing to it, a progress
    // report); those threads never wait for the message thread.
    void registerEditor(CEditorLink* editor);
    void unregisterEditor(CEditorLink* editor);
    // The registered editor, or null. Message thread only: the editor is
    // deleted there, so the pointer stays valid while the caller runs.
    CEditorLink* getRegisteredEditor() const { return editorLink.load(); }
    // How many echoed events wait for the message thread (tests).
    int getEchoesWaiting() const { return editorEcho.getNumWaiting(); }
    // A refresh could not read the engine at once: the editor is refreshed
    // again shortly (message thread).
    void refreshAgainLater() { refreshRequests.again(); }

    //==== Instrument library and loading ==================================
    // Rebuilds the instrument list from a ";"-separated folder list; when it
    // found an instrument, asks for the first one to be loaded and stores the
    // folder list in the settings file. Message thread.
    void scanInstruments(const juce::String& folders);
    // Asks for an instrument (by list index, or by path when the path is not
    // empty) to be loaded in the background, with a saved state applied after
    // it. Any thread (a host may pick programs on its own threads): the
    // request counts at once, its work is done on the message thread.
    void loadInstrument(int index, juce::String path, juce::MemoryBlock state, bool applyIfSame);
    // How long non-realtime process calls wait, in all, for a pending load
    // or restore before they render (offline rendering has no deadline; a
    // bounce must not hold a load's silence). A request gets this wait once:
    // when it runs out (a load waiting for an answer nobody gives), the
    // blocks render what the engine holds and no later block waits for the
    // same request again; a newer request gets a wait of its own.
    static constexpr int offlineLoadWaitMs = 120000;
    // Replaces that limit (tests; any thread, before the blocks).
    void setOfflineLoadWaitMs(int milliseconds) { offlineLoadWaitLimitMs.store(milliseconds); }
    // How many offline waits have run out so far (tests).
    int getOfflineWaitsRunOut() const { return offlineWaitsRunOut.load(); }
    // Applies a sample rate that prepareToPlay had to leave for later because
    // a load held the engine. Called on the pool thread when a load ends.
    void applyPendingSampleRate();
    // The first instrument a processor finds when it is constructed is loaded
    // once something needs it (playback, the editor, a wait for loads) or a
    // moment after construction, whichever comes first: an instance a host
    // makes only to describe the plug-in loads no samples. It counts as asked
    // for from construction on (what the host writes later goes on top of
    // it). Any thread.
    void loadFirstInstrumentNow();
    static constexpr int firstLoadDelayMs = 1500;
    // Waits until no load or state job is queued or running (tests and
    // tools); false when the time ran out.
    bool waitForLoads(int timeoutMs);

    // What the editor reads.
    InstrumentLibrary& getLibrary() { return library; }
    InstrumentLoader& getLoader() { return loader; }
    bool isLoading() const { return loader.isLoading(); }
    bool hasLoadSucceeded() const { return loader.hasLoadSucceeded(); }
    juce::String getCurrentPath() const { return library.getCurrentPath(); }
    int getCurrentIndex() const { return library.getCurrentIndex(); }
    juce::String getInstrumentFolders() const { return library.getInstrumentFolders(); }
    juce::PropertiesFile* getSettings() { return settings.get(); }
    // The search for samples that cannot be opened; tests replace its folder
    // chooser.
    MissingSampleSearch& getMissingSampleSearch() { return missingSampleSearch; }

    //==== Engine ============================================================
    // True while an engine load is running.
    bool isEngineLoading() const { return engine.isLoading(); }

    //==== VRXDelegate ======================================================
    bool loadProgress(float fraction, const std::string& groupName, const std::string& sampleName) override;
    void activeGroupsChanged() override;
    void locateMissingSample(const std::string& path, char* result) override;
    void settingsChanged() override;

    //==== LoadTarget =======================================================
    juce::int32 readInstrumentColour(const juce::String& path) override;
    void loadRequested(juce::int32 colour) override;
    void setWaitCursorVisible(bool visible) override;
    bool loadEngine(const juce::String& path, uint64_t requestTicket) override;
    void applyStateBlock(juce::MemoryBlock state, uint64_t requestTicket) override;
    bool hasOpenEditor() override;
    void loadFinishedOnMessageThread() override;

    //==== The engine; the editor uses it directly =========================
    MInstrument engine;
    const juce::String vendorName { "Tovrin DSP" };
    const juce::String pluginName { "Tovrin Hestrivan" };

private:
    static BusesProperties makeBuses();
    // Points pairs[2k], pairs[2k + 1] at the channels of output bus k in the
    // buffer the framework hands over (nullptr when the bus is off or not
    // stereo) and silences the buffer's channels that hold no pair. Audio
    // thread; no allocation.
    void mapBusesToPairs(juce::AudioBuffer<float>& buffer, float** pairs) const;
    // loadInstrument without replacing a pending restore; requestTicket is
    // the engine's ticket of the moment the host (or the user) asked.
    void requestLoad(int index, juce::String path, juce::MemoryBlock state, bool applyIfSame,
                     uint64_t requestTicket);
    // Non-realtime process calls: waits until no load or restore is pending
    // (at most offlineLoadWaitMs for each request; given up when the
    // processor closes), so the block renders the instrument asked for.
    // Holds no lock meanwhile.
    void waitForPendingLoad();
    // The state of an instrument asked for that has not loaded yet, whose
    // request took requestTicket (see getStateInformation).
    void appendStateOnItsWay(juce::MemoryBlock& destData, const juce::String& path, uint64_t requestTicket);
    // A use of the registered editor from another thread: while one exists,
    // unregisterEditor waits, so the editor it read cannot be deleted under
    // it. Lock-free for the user; never waits.
    class EditorUse
    {
    public:
        explicit EditorUse(const CZOL& owner);
        ~EditorUse();
        EditorUse(const EditorUse&) = delete;
        EditorUse& operator=(const EditorUse&) = delete;
        CEditorLink* get() const { return editor; }

    private:
        const CZOL& processor;
        CEditorLink* editor;
    };

    // Refresh requests from any thread (the audio thread included): a mark
    // that a timer on the message thread polls while an editor is registered,
    // refreshing the editor registered then. A request is never dropped,
    // whatever another thread holds at that moment, and the requesting
    // thread takes no lock and allocates nothing (posting a message would
    // take the message queue's lock and may grow its storage).
    //
    // The editor shows the engine's published snapshots, and a change the
    // engine reports now is in the next one: a request names that snapshot,
    // and the refresh waits until it is out.
    class RefreshRequests : private juce::Timer
    {
    public:
        static constexpr int pollIntervalMs = 10;
        explicit RefreshRequests(CZOL& owner) : processor(owner) {}
        ~RefreshRequests() override { stopTimer(); }
        void request();
        // The last refresh could not read everything: the next tick refreshes.
        void again() { retry.store(true); }
        // Message thread: an editor registered; the polling runs from now on.
        void editorRegistered();

    private:
        void timerCallback() override;
        CZOL& processor;
        // The snapshot a refresh must show at least (0: none asked for).
        std::atomic<uint64_t> wanted { 0 };
        std::atomic<bool> retry { false };
        // The newest snapshot wanted that a refresh has shown (message thread).
        uint64_t shown = 0;
    };

    // The program's look, one object for every processor of the process, made
    // the process-wide default by each; it goes with the last processor.
    juce::SharedResourcePointer<CLookAndFeel> lookAndFeel;
    // The message of a failed load: posted, never shown from the caller's
    // stack; closed when the processor goes.
    PostedAlerts alerts;
    InstrumentLibrary library;
    std::unique_ptr<juce::PropertiesFile> settings;
    OutputPeaks outputPeaks;
    // Owns the pool with its one worker; declared after everything a job
    // touches, so it stops first.
    InstrumentLoader loader;
    // Uses the loader's lifeline, so it comes after it; the destructor stops
    // every job before any member goes away.
    MissingSampleSearch missingSampleSearch { loader.getLifeline(),
                                              [this]() -> juce::PropertySet* { return settings.get(); } };

    // The registered editor, and how many other-thread uses of it are in
    // progress (see EditorUse).
    std::atomic<CEditorLink*> editorLink { nullptr };
    mutable std::atomic<int> editorUsers { 0 };
    RefreshRequests refreshRequests { *this };
    // The host events echoed to the editor's keyboard, buttons and knobs,
    // handed over on the message thread (see EditorEchoQueue).
    EditorEchoQueue editorEcho { [this] { return getRegisteredEditor(); } };

    // Starts the first instrument's load a moment after construction when
    // nothing asked for it before (message thread).
    class FirstLoadTimer : private juce::Timer
    {
    public:
        explicit FirstLoadTimer(CZOL& owner) : processor(owner) {}
        ~FirstLoadTimer() override { stopTimer(); }
        void start() { startTimer(firstLoadDelayMs); }

    private:
        void timerCallback() override
        {
            stopTimer();
            processor.loadFirstInstrumentNow();
        }
        CZOL& processor;
    };

    // Applies hand-overs that wait while the host sends no blocks, should no
    // writer or reader come by to do it (message thread).
    class HandOverTimer : private juce::Timer
    {
    public:
        static constexpr int intervalMs = 50;
        explicit HandOverTimer(MInstrument& owner) : engine(owner) { startTimer(intervalMs); }
        ~HandOverTimer() override { stopTimer(); }

    private:
        void timerCallback() override;
        MInstrument& engine;
    };

    // The host's voice release (reset), handed over like a host value: the
    // host may reset on its audio thread, which never waits.
    int32_t releaseSlot = -1;
    // A sample rate that could not be applied while a load held the engine
    // (0 when none is pending).
    std::atomic<float> pendingSampleRate { 0.0f };
    // The restore that getStateInformation hands back until it is applied.
    PendingStateChunk pendingState;
    // Load and restore requests made so far (any thread), and the newest one
    // whose offline wait ran out (the rendering thread): its blocks wait no
    // more.
    std::atomic<uint64_t> loadRequestsMade { 0 };
    std::atomic<uint64_t> offlineWaitSpentOn { 0 };
    std::atomic<int> offlineLoadWaitLimitMs { offlineLoadWaitMs };
    std::atomic<int> offlineWaitsRunOut { 0 };
    HandOverTimer handOverTimer { engine };
    // While the constructor runs: the first instrument found is asked for
    // then and loaded later (InstrumentLoader::deferFirst).
    bool constructing = true;
    FirstLoadTimer firstLoadTimer { *this };
    // Whether this processor shows the wait cursor (message thread).
    bool waitCursorShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CZOL)
};
