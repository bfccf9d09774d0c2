#pragma once
#include "dsp/BiquadSection.h"
#include "records/InstrumentSettings.h"
#include "voices/MLFO.h"
#include "QueuedMidiEvent.h"
#include "model/RandomSource.h"
#include "control/BoundedQueue.h"
#include "control/EngineCommand.h"
#include "control/HeldBackEvents.h"
#include "control/StateImage.h"
#include "VRXDelegate.h"
#include "streaming/VRXThreadClient.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BinaryFile;
class EngineControl;
class MEffectChain;
class MDSVoice;
class MGroup;
class MVoice;
class MZone;
struct RenderSegment;

// The sound engine of one plug-in instance: settings, name and skin, groups of
// zones, a fixed pool of voices, the timed MIDI queue, the LFO, the master
// filter and the effect chain. It renders a block in runs of frames between
// the events due in it, voice by voice.
//
// Threads. Everything here that changes or reads what the render reads is the
// render side: the audio thread inside render(), or a thread in an exclusive
// section of getControl() while no block runs (a load, the sample rate, a
// settle of hand-overs while the host sends no blocks). Other threads never
// call those members directly: they hand changes over and read snapshots
// through getControl() (EngineControl, which writes the decision down), and
// queue MIDI through queueMidiEvent, which any thread may call. The render
// takes no lock that another thread can hold; the streaming thread serves
// the streaming voices (MDSVoice), and only offline does the render read a
// block itself (where it may wait: offline rendering has no deadline).
//
// A bare engine (tests, tools) is never served by an audio thread: whatever
// is handed over takes effect at once, and one thread may use every member.
//
// Lock order (threads other than the audio thread): the owner lock
// (EngineControl), the stream-pass lock (voice pool and zone teardown against
// the streaming thread), the stream-read lock (the servers' turn over the
// engine's streaming voices, whose refills read its sample files; offline the
// rendering thread takes it to serve its voices itself).
class MInstrument : public VRXThreadClient
{
public:
    static constexpr int numNotes = 128;
    static constexpr int maxPolyphony = 512;
    static constexpr int32_t minStreamBufferFrames = 64;
    static constexpr int32_t maxStreamBufferFrames = 1048576;
    static constexpr int64_t maxTotalStreamFrames = int64_t(1) << 26;  // voices x frames
    static constexpr size_t eventQueueCapacity = 8192;

    MInstrument();
    ~MInstrument() override;

    // How threads other than the audio thread reach this engine.
    EngineControl& getControl() { return *control; }
    MInstrument(const MInstrument&) = delete;
    MInstrument& operator=(const MInstrument&) = delete;

    // Streaming thread: serve the pending refills of every playing streaming voice.
    void processStreamRequests() override;

    //==== Lifecycle and settings =========================================
    void setDelegate(VRXDelegate* newDelegate);
    VRXDelegate* getDelegate() const { return delegate; }

    void setDefaults();
    void clear();
    void reset();
    void updateSettings();
    void setSampleRate(float rate);
    // Audio thread, before its block: the host's tempo, taken at the start of
    // the next block begun (a block skipped during a load sees it again).
    void setTempo(float bpm, int32_t beatUnit);
    void applyStoredVoiceSettings();
    // Builds the voice pool (polyphony voices; streaming voices when disk
    // streaming is on, their blocks fitting the zones that stream: block
    // size, storage format, the most channels of any, and a ring for the
    // host's largest block). Render side, not during playback.
    void createVoices();
    // The largest block the host will render (prepareToPlay; 0: not known):
    // streaming zones loaded from now on read blocks of at least twice as
    // many frames, and the voices' rings hold two such blocks ahead (the
    // pool playing now is rebuilt when its ring falls short, in an exclusive
    // section; skipped during a load, whose pool fits it). Not on the audio
    // thread.
    void setMaximumBlockSize(int32_t frames);
    // The block size of streaming zones created now: the file's (active)
    // value, at least twice the host's largest block.
    int32_t getStreamBlockFrames() const;
    // The blocks of a voice's ring for blocks of blockFrames frames and the
    // host's largest block: at least 2, and two host blocks ahead of the one
    // playing.
    static int32_t streamRingBlocks(int32_t blockFrames, int32_t hostBlock);
    static constexpr int32_t maxHostBlockFrames = 32768;
    // What createVoices reserves now, in bytes: each streaming voice's ring
    // of blocks of getStreamBlockFrames() stereo frames of the storage
    // format (a pool fitted to mono zones after a load takes no more);
    // nothing when the voices play from memory. A load pays for it out of
    // its memory budget after the instrument it sets aside.
    int64_t voicePoolBytes() const;
    // The same for these active settings and a host's largest block.
    static int64_t voicePoolBytes(const InstrumentSettings& settings, int32_t hostBlock = 0);
    void stopAllVoices();
    void releaseAllVoices(bool onlyHeld, bool fast);

    //==== Instrument file ================================================
    // Replaces the instrument by the one in the .vrx file at path (UTF-8);
    // a load that fails leaves the engine as it was (its voices playing on).
    // Loading thread; works in an exclusive section of its own (the caller
    // holds none; the render is kept out and plays silence meanwhile) and
    // marks the engine loading. A host's request made at hostRequestTicket
    // (EngineControl::takeTicket; 0: none) has the host values written after
    // it applied on top of the loaded instrument. See InstrumentFileReader.
    bool load(const std::string& path, uint64_t hostRequestTicket = 0);
    // The colour stored in an instrument file, with its name (or its author)
    // in text; 0 and text unchanged when the file is not an instrument file.
    // Touches no engine: any thread, also while a load runs.
    static int32_t readHeader(const std::string& path, std::string& text, bool wantAuthor);

    // True while a load rebuilds the engine (see above).
    bool isLoading() const { return loadsRunning.load(std::memory_order_acquire) > 0; }
    // Marks a load for its lifetime; the reader holds one for its whole run.
    class LoadMark
    {
    public:
        explicit LoadMark(MInstrument& owner) : engine(owner) { engine.loadsRunning.fetch_add(1, std::memory_order_acq_rel); }
        ~LoadMark() { engine.loadsRunning.fetch_sub(1, std::memory_order_acq_rel); }
        LoadMark(const LoadMark&) = delete;
        LoadMark& operator=(const LoadMark&) = delete;

    private:
        MInstrument& engine;
    };
    // Changes whenever groups are created or deleted (only in loads and
    // resets, which run on the render side), to a value never used before;
    // a load that fails gives the previous list back with its generation.
    uint64_t getGroupListGeneration() const { return groupListGeneration; }
    bool isClosing() const { return closing.load(std::memory_order_acquire); }
    // Marks the engine as going away (destruction does this first): from now
    // on the render is silent and leaves queued events alone, the streaming
    // thread skips the engine and voice releases do nothing. Never undone.
    void beginClosing() { closing.store(true, std::memory_order_release); }

    //==== Getters ========================================================
    float getSampleRate() const { return sampleRate; }
    // The rate a zone or voice works at: its engine's (always finite and
    // positive, setSampleRate refuses anything else), or 44.1 kHz for one
    // without an engine (tools, tests).
    static float sampleRateOf(const MInstrument* instrument)
    {
        return instrument != nullptr ? instrument->sampleRate : 44100.0f;
    }
    int32_t getLastNote() const { return lastNote; }
    float getPitchBend() const { return bendPosition; }
    float getPitchRatio() const { return bendRatio; }
    bool isPitchGliding() const { return bendGliding; }
    float getLfoPitchOffset() const { return lfoValue * settings.lfoDepth; }
    float getLfoValue() const { return lfoValue; }
    int32_t getPitchBendRange() const { return bendRange; }
    float getTargetPitchRatio() const { return bendTargetRatio; }
    float getMasterGain() const { return masterGain; }
    float getMasterGainTarget() const { return masterGainTarget; }
    float getMasterPanLeft() const { return panLeft; }
    float getMasterPanRight() const { return panRight; }
    float getTempo() const { return tempo; }
    // Random zone choice: every group's generator starts again from seed
    // (tests and tools that compare two engines).
    void seedRandom(uint32_t seed);
    int32_t getBeatUnit() const { return beatUnit; }
    bool isSustainOn() const { return sustain; }

    InstrumentSettings& getSettings() { return settings; }
    const InstrumentSettings& getSettings() const { return settings; }

    const std::string& getName() const { return name; }
    void setName(const std::string& text) { name = text; }
    const std::string& getAuthor() const { return author; }
    void setAuthor(const std::string& text) { author = text; }
    const std::string& getNotes() const { return notes; }
    void setNotes(const std::string& text) { notes = text; }
    const std::string& getSkin() const { return skin; }
    void setSkin(const std::string& text) { skin = text; }
    const uint8_t* getBackgroundImage() const { return backgroundImage.empty() ? nullptr : backgroundImage.data(); }
    int32_t getBackgroundImageLength() const { return static_cast<int32_t>(backgroundImage.size()); }
    void setBackgroundImage(std::vector<uint8_t> bytes) { backgroundImage = std::move(bytes); }
    std::vector<std::string>& getStrings() { return strings; }
    const std::vector<std::string>& getStrings() const { return strings; }

    // The instrument file kept open for embedded samples; the engine closes it
    // when the next instrument has replaced this one, at its next clear()
    // (after the zones are gone) or at its destruction.
    void setEmbeddedSampleFile(std::unique_ptr<BinaryFile> file);
    BinaryFile* getEmbeddedSampleFile() const { return embeddedFile.get(); }

    const uint8_t* getControllerValues() const { return controllers; }
    uint8_t getControllerValue(int number) const { return controllers[number & 0x7F]; }
    uint8_t getProgram() const { return program; }
    uint8_t getLastVelocity(int note) const { return lastVelocity[note & 0x7F]; }
    double getNoteOnTime(int note) const { return noteOnTime[note & 0x7F]; }

    MEffectChain& getEffectChain() { return *effects; }
    MLFO& getLfo() { return lfo; }
    const BiquadSection& getFilterSection(int channel) const { return channel == 0 ? filterLeft : filterRight; }

    //==== Voices =========================================================
    int32_t getNumVoices() const { return static_cast<int32_t>(voices.size()); }
    MVoice* getVoice(int index) const;

    //==== Groups =========================================================
    MGroup* createGroup(const std::string& groupName);
    int32_t getNumGroups() const { return static_cast<int32_t>(groups.size()); }
    MGroup* getGroup(int index) const;
    void selectGroup(int index);
    MGroup* getCurrentGroup() const { return currentGroup; }
    int32_t getCurrentGroupIndex() const;
    bool isGroupActive(const MGroup* group) const;
    void activateGroup(MGroup* group);
    void deactivateGroup(MGroup* group);
    void deactivateAllGroups();
    void deleteGroups();
    const std::vector<MGroup*>& getActiveGroups() const { return activeGroups; }

    //==== MIDI ===========================================================
    // Any thread; never waits (a bounded lock-free queue that the render
    // empties at the start of each block). status carries the upper nibble;
    // channel is taken modulo 16; events with a data byte of 0x80 or more are
    // dropped, and so are events beyond the queue's room. time is the frame
    // in the current block, or -1 for now.
    void queueMidiEvent(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2, int32_t time);
    void queueMidiMessage(const uint8_t* bytes, int32_t time);
    // Queues the controller resets (value 0 on channel 0 for every controller
    // but those a reset keeps) for the next block: controller 121.
    void resetControllers();
    // Render side, in a load's section once the new instrument is whole: the
    // controller resets take effect when the load ends, before what the load
    // held back (the instrument plays with what was sent during its load).
    // A load the host asked for at requestTicket (EngineControl::takeTicket;
    // 0: none) leaves alone a controller that a block begun after the
    // request has set: it was sent after the request, as the load began.
    void resetControllersAtLoadEnd(uint64_t requestTicket)
    {
        controllerResetDue = true;
        controllerResetTicket = requestTicket;
    }
    void processMidiEvents(int32_t frame, bool last);
    void setPitchBend(float position);
    // Until the next block begins, events queued for "now" are due at its
    // first frame (construction starts that way). A load and the processor's
    // restart of processing call it: the time since the last block says
    // nothing about the next one then.
    void restartBlockClock();
    // Events waiting for the next block (for tests and diagnostics; the copy
    // only while no block runs).
    size_t getNumPendingEvents() const { return midiQueue.size(); }
    std::vector<QueuedMidiEvent> copyPendingEvents() const
    {
        std::vector<QueuedMidiEvent> events;
        midiQueue.forEachWaiting([&events](const QueuedMidiEvent& event) { events.push_back(event); });
        return events;
    }
    // Events a load holds back now (tests and diagnostics; only while no
    // block runs and no load ends).
    int32_t getNumHeldBackEvents() const { return heldBack.size() + heldBackLate.size(); }

    //==== Group activation and note triggering ===========================
    void updateGroupActivation(const QueuedMidiEvent& event);
    void triggerGroup(MGroup* group, const QueuedMidiEvent& event);
    void stopExclusiveGroup(int32_t number);
    MVoice* allocateVoice();
    MVoice* findVoiceToRelease(uint8_t note, uint8_t channel);

    //==== Render =========================================================
    // Channels 2k and 2k+1 form output pair k; pair 0 is the main pair. The
    // block is cut where queued events are due; each run between them is
    // rendered voice by voice (each voice over the whole run), then the master
    // filter, the effects and the clip over the run.
    void render(float** outputs, int32_t numChannels, int32_t numFrames);
    // The same block one frame at a time: events, shared values, every voice,
    // filter, effects and clip per frame. The model the block render must
    // equal bit for bit; tests and benchmarks use it.
    void renderReference(float** outputs, int32_t numChannels, int32_t numFrames);
    // The pan law of the instrument and of every zone: the side panned away
    // from falls linearly, the other stays at 1 (pan in -1 .. 1).
    static void computePanGains(float pan, float& left, float& right);

    // Held by the streaming thread's pass over this engine, and by whatever
    // rebuilds the voice pool or deletes zones (in an exclusive section).
    std::mutex& getStreamPassLock() { return streamPassLock; }
    // The servers' turn: held around every refill of this engine's voices
    // (which reads its sample files), by the streaming thread and by an
    // offline render that serves its voices' refills itself. The files are
    // not shared between threads otherwise.
    std::mutex& getStreamReadLock() { return streamReadLock; }

    // The host renders offline (faster or slower than real time): a
    // streaming voice then serves a refill itself on the rendering thread
    // when it needs a block the streaming thread has not filled yet, so a
    // streamed render equals the render from memory wherever the two read
    // the same frames.
    // Set by the processor every block.
    void setNonRealtime(bool offline) { nonRealtime.store(offline, std::memory_order_relaxed); }
    bool isNonRealtime() const { return nonRealtime.load(std::memory_order_relaxed); }

private:
    friend class EngineControl;
    friend class PreviousInstrument;

    void renderBlock(float** outputs, int32_t numChannels, int32_t numFrames, bool frameByFrame);
    void renderFrames(float** outputs, int32_t numChannels, int32_t numFrames);
    void renderSegments(float** outputs, int32_t numChannels, int32_t numFrames);
    void renderSegment(float** outputs, int32_t numChannels, int32_t offset, int32_t count, bool filterOn);
    // The first frame after `frame` at which a queued event is due, or the
    // frame count when none is left.
    int32_t nextEventFrame(int32_t frame, int32_t numFrames) const;
    // One frame's pitch-bend, master gain, LFO and LFO-target step.
    void stepSharedValues();
    static void clipFrames(float* left, float* right, int32_t count);
    // Values that are not finite numbers become 0.
    static void keepFinite(float* left, float* right, int32_t count);
    // The clip (when on) and then keepFinite over one pair's run, four
    // values at a time where it can.
    static void finishPair(float* left, float* right, int32_t count, bool clip);

    // Render side: one hand-over, and a saved state taken back (EngineControl).
    // applyCommand returns true when the settings must be re-applied (the
    // caller does it once for a run of hand-overs).
    bool applyCommand(const EngineCommand& command);
    StateImage::Applied applyStateImage(const StateImage& image);
    // The group's record changed: a new version, so the next snapshot copies it.
    void touchGroup(MGroup* group);
    // The tempo asked for by setTempo, taken at a block start.
    void takeRequestedTempo();
    // Before a run: the zones that playing voices play (or are about to)
    // bring their coefficients up to date with their group's settings.
    void refreshPlayingZones();
    void handleEvent(const QueuedMidiEvent& event);
    // What arrives while a load runs (EngineControl): the audio thread
    // empties the queue into the held-back state in the blocks the load
    // keeps out (into the late one from the load's end on); a note start is
    // dropped. At most one queue's room of events a call.
    void holdBackQueuedEvents(bool late);
    // The load's end, in its section: the controller resets when the load
    // made them due, then every held-back event, oldest first (late: the
    // late state alone, at the next block or the next load's start).
    void applyHeldBackEvents(bool late);
    // The load's end: events still queued were sent during it (no block came
    // to hold them back), so the block that takes them drops their note
    // starts.
    void dropNoteStartsQueuedUntilNow();
    void applyHeld(HeldBackEvents& held);
    void handleController(uint8_t number, uint8_t value);
    void rescaleGroups(int field, double value);
    void noteOffSearch(uint8_t note, uint8_t channel);
    void destroyVoices();
    // Rebuilds the pool when its blocks no longer fit the zones that stream
    // (block size, channels) or the host's block (ring). Not during playback.
    void fitStreamingVoices();
    // The blocks the streaming zones ask for: the first such zone's block
    // frames and storage format, and the most channels any of them has (at
    // most two; 0 when no zone streams).
    struct StreamBlockShape
    {
        int32_t frames = 0;
        int32_t channels = 0;
        bool store16Bit = true;
    };
    StreamBlockShape streamBlockShape() const;
    // The frames of a streaming block: what the file asks for, at least two
    // host blocks, at most maxStreamBufferFrames.
    static int32_t streamBlockFramesFor(int32_t requested, int64_t hostBlock);
    // Drops every streaming voice's pending refills; under the stream-pass
    // lock, with the voices stopped, before zones are deleted.
    void cancelStreams();
    void designFilter();
    // The activation pass of one event: a group leaving the active list
    // leaves an empty place that the pass's end closes, so a pass costs time
    // in proportion to the group count; the delegate hears of the pass's
    // changes after the list is whole again.
    void activateInPass(MGroup* group);
    void deactivateInPass(MGroup* group);
    void setActiveInPass(MGroup* group, bool active);
    void closeActiveListGaps();
    // Whether rule 3 or 4 looks at this event, and if so whether the group
    // should be active.
    bool groupConditionHolds(const MGroup& group, const QueuedMidiEvent& event, bool& active) const;
    // The filter type names a section design: the render runs the master filter.
    bool hasMasterFilter() const;

    InstrumentSettings settings;
    std::string name;
    std::string author;
    std::vector<uint8_t> backgroundImage;
    std::string notes;
    std::string skin;
    std::vector<std::unique_ptr<MGroup>> groups;
    std::vector<std::unique_ptr<MVoice>> voices;
    // The streaming voices of the pool (the same objects), served by the
    // streaming thread under the stream-pass lock.
    std::vector<MDSVoice*> streamingVoices;
    std::atomic<bool> hasStreamingVoices { false };
    // False when the process could not start its streaming thread: the
    // engine then plays from memory.
    bool streamThreadAvailable = true;
    BoundedQueue<QueuedMidiEvent> midiQueue { eventQueueCapacity };
    // What a load holds back of the MIDI sent meanwhile, and whether a whole
    // load's controller resets come before it (see EngineControl for who
    // writes it when).
    HeldBackEvents heldBack;
    HeldBackEvents heldBackLate;
    // Queued events numbered below this (in push order) were sent during a
    // load: their note starts are dropped.
    std::atomic<uint64_t> noteStartsDroppedBefore { 0 };
    bool controllerResetDue = false;
    uint64_t controllerResetTicket = 0;
    // The newest ticket when the block began, and for each controller that
    // of the block that set it last (render side).
    uint64_t blockTicket = 0;
    uint64_t controllerTickets[numNotes] {};
    std::vector<QueuedMidiEvent> currentEvents;
    int32_t readIndex = 0;
    std::vector<MGroup*> activeGroups;
    // The activation pass in progress: places emptied, changes to report.
    bool activeListHasGaps = false;
    int32_t activeListChanges = 0;
    std::vector<std::string> strings;
    uint8_t lastVelocity[numNotes];
    double noteOnTime[numNotes];
    uint8_t controllers[numNotes];
    uint8_t program = 0;
    MGroup* currentGroup = nullptr;
    int32_t currentGroupIndex = -1;
    std::atomic<bool> closing { false };
    bool sustain = false;
    std::atomic<double> blockStartTime { 0.0 };
    // False until a block has begun since construction or restartBlockClock.
    std::atomic<bool> blockClockRunning { false };
    // The sample rate as queueMidiEvent reads it from any thread.
    std::atomic<float> queueRate { 44100.0f };
    int32_t lastNote = 60;
    VRXDelegate* delegate = nullptr;
    MLFO lfo;
    float lfoValue = 0.0f;
    BiquadSection filterLeft;
    BiquadSection filterRight;
    std::unique_ptr<MEffectChain> effects;
    // The shared values of the run being rendered (built once, reused).
    std::unique_ptr<RenderSegment> segmentValues;
    float tempo = 120.0f;
    int32_t beatUnit = 4;
    // What the audio thread asked for last (the float's bits; unit 0: nothing).
    std::atomic<uint32_t> requestedTempoBits { 0 };
    std::atomic<int32_t> requestedBeatUnit { 0 };
    std::atomic<bool> tempoRequested { false };
    float bendRatio = 1.0f;
    float bendTargetRatio = 1.0f;
    bool bendGliding = false;
    float bendPosition = 0.0f;
    int32_t bendRange = 2;
    float panLeft = 1.0f;
    float panRight = 1.0f;
    float masterGain = 1.0f;
    float masterGainTarget = 1.0f;
    float sampleRate = 44100.0f;

    std::unique_ptr<BinaryFile> embeddedFile;
    std::atomic<int> loadsRunning { 0 };
    uint64_t groupListGeneration = 0;
    // The newest generation handed out: a list given back after a failed
    // load takes its old generation again, and the next list still gets one
    // that no list had.
    uint64_t groupListGenerationsIssued = 0;
    // The newest group record version handed out (touchGroup), and which
    // group got each of the newest ones (version % touchLogSize): a snapshot
    // buffer a few changes behind copies just those groups.
    uint64_t groupRecordsVersion = 0;
    static constexpr size_t touchLogSize = 4096;
    std::unique_ptr<int32_t[]> touchLog;
    RandomSource random;
    std::mutex streamPassLock;
    std::mutex streamReadLock;
    std::atomic<bool> nonRealtime { false };
    std::atomic<int32_t> largestHostBlock { 0 };
    // The host's block the zones created now read blocks for: taken when a
    // load begins (so every zone of a load has the same block size) and by
    // setMaximumBlockSize outside loads. Render side.
    int32_t zoneHostBlock = 0;
    // Last: it refers to the engine, and hand-overs still waiting go with it.
    std::unique_ptr<EngineControl> control;
};
