#include "MInstrument.h"
#include "BinaryFile.h"
#include "streaming/MDSVoice.h"
#include "skin/DefaultSkin.h"
#include "dsp/EngineTables.h"
#include "files/InstrumentFileReader.h"
#include "effects/MEffectChain.h"
#include "model/MGroup.h"
#include "streaming/MStreamingThread.h"
#include "voices/MVoice.h"
#include "model/MZone.h"
#include "voices/RenderSegment.h"
#include "records/SettingsBounds.h"
#include "SystemClock.h"
#include "control/EngineControl.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Controllers that resetControllers leaves alone.
bool keptByReset(int number)
{
    switch (number)
    {
        case 6: case 7: case 8: case 10: case 11: case 40: case 43: case 72:
        case 73: case 74: case 75: case 76: case 89: case 91: case 121:
            return true;
        default:
            return false;
    }
}

// The group fields that controllers rescale.
enum RescaleField
{
    rescaleRelease,
    rescaleAttack,
    rescaleDecay,
    rescaleSustain
};

// Moves current toward target by at most 0.01, snapping when closer.
inline void stepToward(float& current, float target)
{
    if (std::fabs(current - target) < 0.01f)
        current = target;
    else if (current < target)
        current += 0.01f;
    else
        current -= 0.01f;
}
}

//==============================================================================
MInstrument::MInstrument()
{
    // "Now" is measured from here until the first block begins, before the
    // reset below queues its first events.
    blockStartTime.store(SystemClock::nowMs(), std::memory_order_relaxed);
    // The shared tables exist before anything of this engine can use them.
    EngineTables::ensureBuilt();
    // Random zone choice draws from generators of this engine's own, seeded
    // with the time (each engine differently).
    static std::atomic<uint32_t> engines { 0 };
    random.setSeed(static_cast<uint32_t>(std::time(nullptr)) * 2654435761u + engines.fetch_add(1) * 40503u);
    control = std::make_unique<EngineControl>(*this);
    touchLog.reset(new int32_t[touchLogSize]());

    effects = std::make_unique<MEffectChain>();
    segmentValues = std::make_unique<RenderSegment>();

    std::memset(&settings, 0, sizeof settings);
    settings.streamBufferFrames = 44100;
    settings.storedStreamBufferFrames = 44100;
    settings.store16Bit = 1;
    settings.storedStore16Bit = 1;
    settings.diskStreaming = 1;
    settings.storedDiskStreaming = 1;
    settings.polyphony = 32;
    settings.storedPolyphony = 32;
    setDefaults();

    std::fill(std::begin(lastVelocity), std::end(lastVelocity), uint8_t(127));
    std::fill(std::begin(noteOnTime), std::end(noteOnTime), 0.0);
    std::fill(std::begin(controllers), std::end(controllers), uint8_t(0));
    // The block's events keep this capacity for the engine's life: the audio
    // thread allocates nothing for them.
    currentEvents.reserve(eventQueueCapacity);

    createVoices();
    reset();

    MStreamingThread::registerClient(this);
    if (!MStreamingThread::startThread())
    {
        // Without a streaming thread nothing would refill the blocks: this
        // engine plays from memory (the stored setting is kept for saving).
        streamThreadAvailable = false;
        settings.diskStreaming = 0;
        createVoices();
    }

    // Readers find the engine's first moment published (its buffers sized
    // for the group list) before any block comes.
    EngineControl::Exclusive first(*control);
}

MInstrument::~MInstrument()
{
    closing.store(true, std::memory_order_release);
    // Returns only when the streaming thread is not serving this engine.
    MStreamingThread::unregisterClient(this);
    MStreamingThread::stopThread();

    // No block runs any more (the processor is going away with its engine),
    // and nothing handed over is applied after the closing flag.
    clear();
    {
        std::lock_guard<std::mutex> pass(streamPassLock);
        destroyVoices();
    }
    effects.reset();
}

//==============================================================================
void MInstrument::processStreamRequests()
{
    // Whether there is anything to serve is the pool's own type, not the
    // settings (a load rewrites those before it rebuilds the pool).
    if (isClosing() || !hasStreamingVoices.load(std::memory_order_acquire))
        return;
    // The voice pool and the zones do not change during a pass: rebuilding
    // and deleting them take this lock too. Streaming voices serve their
    // pending refills here (read outside any lock the render takes, handed
    // over through their served count); memory voices have nothing to serve.
    std::lock_guard<std::mutex> pass(streamPassLock);
    // Only voices that play a stream: a stopped voice's requests are dropped
    // at its next start.
    for (MDSVoice* voice : streamingVoices)
        if (voice->isStreamActive())
            voice->serviceRequests();
}

void MInstrument::cancelStreams()
{
    for (MDSVoice* voice : streamingVoices)
        voice->cancelStream();
}

void MInstrument::setDelegate(VRXDelegate* newDelegate)
{
    delegate = newDelegate;
}

void MInstrument::setDefaults()
{
    settings.interpolation = 2;
    settings.velocityCurve = 0;
    settings.gain = 0.0f;
    settings.pan = 0.0f;
    settings.lfoShape = 0;
    settings.lfoTarget = 1;
    settings.lfoDepthSource = 1;
    settings.lfoRate = 3.0f;
    settings.lfoDepth = 0.0f;
    settings.reverbSend = 0.0f;
    settings.velocityLowDb = -48;
    settings.velocityHighDb = 0;
    settings.clipOutput = 1;
    settings.distortionDrive = 1.0f;
    settings.distortionGain = 0.7f;
    settings.distortionMix = 0.5f;
    settings.delayTime = 0.25f;
    settings.delayFeedback = 0.01f;
    settings.delayMix = 0.5f;
    settings.chorusRate = 0.5f;
    settings.chorusDepth = 0.5f;
    settings.chorusMix = 0.5f;
    settings.reverbSize = 0.6f;
    settings.reverbDamping = 1.0f;
    settings.reverbWidth = 0.7f;
    settings.reverbMix = 0.5f;
    name = "Untitled";
    author = "Quellaron";
    backgroundImage.clear();
    backgroundImage.shrink_to_fit();
    skin = DefaultSkin::text();
}

void MInstrument::clear()
{
    deleteGroups();
    backgroundImage.clear();
    backgroundImage.shrink_to_fit();
    notes.clear();
    strings.clear();
    // After the zones, which read their blocks from it.
    embeddedFile.reset();
}

void MInstrument::reset()
{
    clear();
    createGroup("Default Group");
    activateGroup(getGroup(0));
    selectGroup(0);
    setDefaults();
    updateSettings();
}

void MInstrument::computePanGains(float pan, float& left, float& right)
{
    if (pan <= 0.0f)
    {
        left = 1.0f;
        right = std::fabs(pan + 1.0f);
    }
    else
    {
        right = 1.0f;
        left = std::fabs(1.0f - pan);
    }
}

bool MInstrument::hasMasterFilter() const
{
    return settings.filterType >= 1 && settings.filterType - 1 <= biquadHighShelf;
}

void MInstrument::designFilter()
{
    // Type t plays the section design t - 1 (1 low-pass, 2 high-pass, up to
    // 9 the high shelf, which at 0 dB changes nothing); a type without a
    // design means no filter.
    if (!hasMasterFilter())
        return;
    float cutoff = settings.filterCutoff;
    if (!std::isfinite(cutoff))
        cutoff = 0.0f;
    const float hz = cutoff * 19980.0f + 20.0f;
    double frequency = static_cast<double>(static_cast<int64_t>(std::max(-1.0e9f, std::min(1.0e9f, hz))));
    // Keep the design inside the range where the formulas make sense; at 44.1
    // and 48 kHz with cutoffs 0..1 this changes nothing.
    frequency = std::max(10.0, std::min(frequency, 0.49 * static_cast<double>(sampleRate)));
    designBiquad(filterLeft, settings.filterType - 1, frequency, sampleRate, 1.0, 0.0);
    designBiquad(filterRight, settings.filterType - 1, frequency, sampleRate, 1.0, 0.0);
}

void MInstrument::updateSettings()
{
    // Every writer of the settings ends here: nothing beyond what the
    // plug-in's own controls can set is applied (or kept).
    SettingsBounds::bound(settings);
    float target = powf(10.0f, settings.gain / 20.0f);
    if (!(target >= 1.0e-6f))
        target = 0.0f;
    masterGainTarget = target;

    computePanGains(settings.pan, panLeft, panRight);

    lfo.setRate(settings.lfoRate);
    lfo.setShape(settings.lfoShape);

    designFilter();

    effects->applySettings(settings);

    if (delegate != nullptr)
        delegate->settingsChanged();
}

void MInstrument::setSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    sampleRate = rate;
    queueRate.store(rate, std::memory_order_relaxed);
    effects->setSampleRate(rate);
    effects->setTempo(tempo, beatUnit);
    lfo.setSampleRate(rate);
    if (!isClosing())
        for (auto& group : groups)
            group->updateZones();
}

void MInstrument::setTempo(float bpm, int32_t newBeatUnit)
{
    uint32_t bits;
    std::memcpy(&bits, &bpm, sizeof bits);
    requestedTempoBits.store(bits, std::memory_order_relaxed);
    requestedBeatUnit.store(newBeatUnit, std::memory_order_relaxed);
    tempoRequested.store(true, std::memory_order_release);
}

void MInstrument::takeRequestedTempo()
{
    if (!tempoRequested.exchange(false, std::memory_order_acquire))
        return;
    const int32_t newBeatUnit = requestedBeatUnit.load(std::memory_order_relaxed);
    const uint32_t bits = requestedTempoBits.load(std::memory_order_relaxed);
    float bpm;
    std::memcpy(&bpm, &bits, sizeof bpm);
    if (!(std::fabs(tempo - bpm) > 0.1f) && newBeatUnit == beatUnit)
        return;
    tempo = bpm;
    beatUnit = newBeatUnit;
    effects->setTempo(bpm, newBeatUnit);
    if (settings.delayEnabled != 0)
        effects->applySettings(settings);
}

void MInstrument::applyStoredVoiceSettings()
{
    // The stored values come from files: keep them to what the engine can
    // build, and write back what is used so that both copies agree.
    int32_t polyphony = std::max(1, std::min(maxPolyphony, settings.storedPolyphony));
    int32_t frames = std::max(minStreamBufferFrames, std::min(maxStreamBufferFrames, settings.storedStreamBufferFrames));
    const int64_t framesLimit = maxTotalStreamFrames / polyphony;
    if (static_cast<int64_t>(frames) > framesLimit)
        frames = static_cast<int32_t>(framesLimit);
    settings.polyphony = settings.storedPolyphony = polyphony;
    settings.streamBufferFrames = settings.storedStreamBufferFrames = frames;
    settings.store16Bit = settings.storedStore16Bit;
    settings.diskStreaming = streamThreadAvailable ? settings.storedDiskStreaming : 0;
    // The zones of the load about to run read blocks for the host's block as
    // it is now, every one of them the same.
    zoneHostBlock = largestHostBlock.load(std::memory_order_relaxed);
}

namespace
{
// A pool of polyphony streaming voices, each with a ring of blocks of frames
// stereo frames (the most channels a zone streams).
int64_t streamingPoolBytes(int32_t polyphony, int32_t frames, bool store16Bit, int32_t ring)
{
    const int64_t voices = std::max(0, std::min(MInstrument::maxPolyphony, polyphony));
    const int64_t each = MDSVoice::blockBytesFor(frames, 2, store16Bit, ring);
    if (voices == 0 || each <= 0)
        return 0;
    if (each > std::numeric_limits<int64_t>::max() / voices)
        return std::numeric_limits<int64_t>::max();
    return voices * each;
}
} // namespace

int64_t MInstrument::voicePoolBytes() const
{
    if (settings.diskStreaming == 0)
        return 0;
    const int32_t frames = getStreamBlockFrames();
    return streamingPoolBytes(settings.polyphony, frames, settings.store16Bit != 0,
                              streamRingBlocks(frames, largestHostBlock.load(std::memory_order_relaxed)));
}

int64_t MInstrument::voicePoolBytes(const InstrumentSettings& s, int32_t hostBlock)
{
    if (s.diskStreaming == 0)
        return 0;
    const int64_t host = std::max(0, std::min(hostBlock, maxHostBlockFrames));
    const int32_t frames = streamBlockFramesFor(s.streamBufferFrames, host);
    return streamingPoolBytes(s.polyphony, frames, s.store16Bit != 0,
                              streamRingBlocks(frames, static_cast<int32_t>(host)));
}

void MInstrument::destroyVoices()
{
    for (auto& voice : voices)
    {
        voice->clearQueuedNote();
        voice->stop();
    }
    hasStreamingVoices.store(false, std::memory_order_release);
    streamingVoices.clear();
    voices.clear();
}

int32_t MInstrument::getStreamBlockFrames() const
{
    return streamBlockFramesFor(settings.streamBufferFrames, zoneHostBlock);
}

int32_t MInstrument::streamBlockFramesFor(int32_t requested, int64_t hostBlock)
{
    // Each block must last while the host renders a block of its own and the
    // streaming thread then refills the one left: twice the host's largest
    // block at the least, whatever the file asks.
    const int64_t frames = std::max<int64_t>(requested, 2 * hostBlock);
    return static_cast<int32_t>(std::min<int64_t>(frames, maxStreamBufferFrames));
}

int32_t MInstrument::streamRingBlocks(int32_t blockFrames, int32_t hostBlock)
{
    // The blocks ahead of the one playing hold two host blocks, so that a
    // refill asked for in one host block is there before the voice needs it
    // (a voice plays up to two frames of its sample per output frame).
    if (blockFrames <= 0 || hostBlock <= 0)
        return 2;
    const int64_t ahead = (2 * static_cast<int64_t>(hostBlock) + blockFrames - 1) / blockFrames;
    return static_cast<int32_t>(std::max<int64_t>(2, 1 + ahead));
}

void MInstrument::setMaximumBlockSize(int32_t frames)
{
    const int32_t bounded = std::max(0, std::min(frames, maxHostBlockFrames));
    if (largestHostBlock.exchange(bounded, std::memory_order_relaxed) == bounded)
        return;
    // The ring of the voices playing now, for blocks of this size, rebuilt
    // with the render kept out. A load running meanwhile builds its pool for
    // it when it ends (the section is not granted then).
    EngineControl::Exclusive section(getControl());
    if (!section.held())
        return;
    zoneHostBlock = bounded;
    fitStreamingVoices();
}

void MInstrument::fitStreamingVoices()
{
    if (!hasStreamingVoices.load(std::memory_order_acquire) || streamingVoices.empty())
        return;
    const StreamBlockShape shape = streamBlockShape();
    const MDSVoice* first = streamingVoices.front();
    const int32_t frames = shape.channels > 0 ? shape.frames : first->getAllocatedBlockFrames();
    const int32_t ring = streamRingBlocks(frames, largestHostBlock.load(std::memory_order_relaxed));
    if (first->getAllocatedBlockFrames() != frames || (shape.channels > 0 && first->getBlockChannels() != shape.channels)
        || first->getRingBlocks() != ring)
        createVoices();
}

MInstrument::StreamBlockShape MInstrument::streamBlockShape() const
{
    StreamBlockShape shape;
    for (const auto& group : groups)
        for (int32_t z = 0; z < group->getNumZones(); ++z)
        {
            const MZone* zone = group->getZone(z);
            if (zone == nullptr || !zone->isStreaming() || zone->getNumChannels() < 1)
                continue;
            if (shape.channels == 0)
            {
                shape.frames = zone->getBlockFrames();
                shape.store16Bit = zone->is16Bit();
            }
            shape.channels = std::max(shape.channels, std::min(2, zone->getNumChannels()));
        }
    return shape;
}

void MInstrument::createVoices()
{
    std::lock_guard<std::mutex> pass(streamPassLock);
    destroyVoices();
    const int32_t count = std::max(0, std::min(maxPolyphony, settings.polyphony));
    voices.reserve(static_cast<size_t>(count));
    const bool streamed = settings.diskStreaming != 0;
    if (streamed)
        streamingVoices.reserve(static_cast<size_t>(count));
    // The blocks fit the zones that stream: their block size, storage format
    // and the most channels any of them has (two before there is any).
    InstrumentSettings blockSettings = settings;
    blockSettings.streamBufferFrames = getStreamBlockFrames();
    const StreamBlockShape shape = streamBlockShape();
    int32_t channels = 2;
    if (shape.channels > 0)
    {
        blockSettings.streamBufferFrames = shape.frames;
        blockSettings.store16Bit = shape.store16Bit ? 1 : 0;
        channels = shape.channels;
    }
    const int32_t ring = streamRingBlocks(blockSettings.streamBufferFrames, largestHostBlock.load(std::memory_order_relaxed));
    for (int32_t i = 0; i < count; ++i)
    {
        if (streamed)
        {
            // Its blocks of the storage format, cleared. A voice whose
            // blocks cannot be had refuses streaming zones rather than crash.
            auto voice = std::make_unique<MDSVoice>(this);
            voice->allocateBlocks(blockSettings, channels, ring);
            streamingVoices.push_back(voice.get());
            voices.push_back(std::move(voice));
        }
        else
            voices.push_back(std::make_unique<MVoice>(this));
    }
    hasStreamingVoices.store(!streamingVoices.empty(), std::memory_order_release);
}

void MInstrument::stopAllVoices()
{
    for (auto& voice : voices)
    {
        voice->clearQueuedNote();
        voice->stop();
    }
}

void MInstrument::releaseAllVoices(bool onlyHeld, bool fast)
{
    if (isClosing())
        return;
    for (auto& voice : voices)
    {
        if (!voice->isPlaying() || (onlyHeld && !voice->isHeld()))
            continue;
        if (fast)
            voice->fastRelease();
        else
            voice->release();
    }
}

void MInstrument::setEmbeddedSampleFile(std::unique_ptr<BinaryFile> file)
{
    embeddedFile = std::move(file);
}

MVoice* MInstrument::getVoice(int index) const
{
    if (index < 0 || index >= static_cast<int>(voices.size()))
        return nullptr;
    return voices[static_cast<size_t>(index)].get();
}

void MInstrument::seedRandom(uint32_t seed)
{
    random.setSeed(seed);
    for (auto& group : groups)
        group->getRandom().setSeed(static_cast<uint32_t>(random.next()));
}

void MInstrument::touchGroup(MGroup* group)
{
    group->recordVersion = ++groupRecordsVersion;
    touchLog[groupRecordsVersion % touchLogSize] = group->listIndex;
}

//==============================================================================
MGroup* MInstrument::createGroup(const std::string& groupName)
{
    groupListGeneration = ++groupListGenerationsIssued;
    auto group = std::make_unique<MGroup>();
    group->setName(groupName);
    group->getRandom().setSeed(static_cast<uint32_t>(random.next()));
    group->listIndex = static_cast<int32_t>(groups.size());
    MGroup* result = group.get();
    groups.push_back(std::move(group));
    touchGroup(result);
    // The active list never holds more than every group, so activations on
    // the audio thread never allocate. It grows geometrically: a file of many
    // groups loads in linear time.
    if (activeGroups.capacity() < groups.size())
        activeGroups.reserve(std::max(groups.size(), 2 * activeGroups.capacity()));
    currentGroup = result;
    currentGroupIndex = static_cast<int32_t>(groups.size()) - 1;
    return result;
}

MGroup* MInstrument::getGroup(int index) const
{
    if (index < 0 || index >= static_cast<int>(groups.size()))
        return nullptr;
    return groups[static_cast<size_t>(index)].get();
}

void MInstrument::selectGroup(int index)
{
    currentGroup = getGroup(index);
    currentGroupIndex = currentGroup != nullptr ? index : -1;
}

int32_t MInstrument::getCurrentGroupIndex() const
{
    return currentGroup != nullptr ? currentGroupIndex : -1;
}

bool MInstrument::isGroupActive(const MGroup* group) const
{
    return group != nullptr && group->isInActiveList();
}

void MInstrument::activateGroup(MGroup* group)
{
    if (group == nullptr)
        return;
    if (isGroupActive(group))
        return;
    // Grows only until every group has been active once (capacity is kept).
    group->activeSlot = activeGroups.size();
    activeGroups.push_back(group);
    group->inActiveList = true;
    group->settings.active = 1;
    touchGroup(group);
    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateGroup(MGroup* group)
{
    if (group == nullptr)
        return;
    if (!group->inActiveList)
        return;
    const size_t slot = group->activeSlot;
    if (slot >= activeGroups.size() || activeGroups[slot] != group)
        return;
    activeGroups.erase(activeGroups.begin() + static_cast<std::ptrdiff_t>(slot));
    for (size_t i = slot; i < activeGroups.size(); ++i)
        activeGroups[i]->activeSlot = i;
    group->inActiveList = false;
    group->settings.active = 0;
    touchGroup(group);
    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateAllGroups()
{
    for (MGroup* group : activeGroups)
    {
        if (group == nullptr)
            continue;
        group->inActiveList = false;
        group->settings.active = 0;
        touchGroup(group);
    }
    activeGroups.clear();
    activeListHasGaps = false;
}

void MInstrument::activateInPass(MGroup* group)
{
    if (group->inActiveList)
        return;
    // Each group joins at most once per pass and the list never holds more
    // than every group: within the capacity reserved by createGroup.
    group->activeSlot = activeGroups.size();
    activeGroups.push_back(group);
    group->inActiveList = true;
    group->settings.active = 1;
    touchGroup(group);
    ++activeListChanges;
}

void MInstrument::deactivateInPass(MGroup* group)
{
    if (!group->inActiveList)
        return;
    activeGroups[group->activeSlot] = nullptr;
    activeListHasGaps = true;
    group->inActiveList = false;
    group->settings.active = 0;
    touchGroup(group);
    ++activeListChanges;
}

void MInstrument::setActiveInPass(MGroup* group, bool active)
{
    if (active)
        activateInPass(group);
    else
        deactivateInPass(group);
}

void MInstrument::closeActiveListGaps()
{
    if (activeListHasGaps)
    {
        size_t kept = 0;
        for (MGroup* group : activeGroups)
            if (group != nullptr)
            {
                group->activeSlot = kept;
                activeGroups[kept++] = group;
            }
        activeGroups.resize(kept);
        activeListHasGaps = false;
    }
    const int32_t changes = activeListChanges;
    activeListChanges = 0;
    if (delegate != nullptr)
        for (int32_t i = 0; i < changes; ++i)
            delegate->activeGroupsChanged();
}

void MInstrument::deleteGroups()
{
    // Zone deletion against the streaming thread's pass over this engine.
    std::lock_guard<std::mutex> pass(streamPassLock);
    // No voice may go on (or start a queued note) on a zone about to go.
    for (auto& voice : voices)
    {
        voice->clearQueuedNote();
        voice->stop();
    }
    // No refill may read a zone about to go.
    cancelStreams();
    currentGroup = nullptr;
    currentGroupIndex = -1;
    activeGroups.clear();
    activeListHasGaps = false;
    groups.clear();
    groupListGeneration = ++groupListGenerationsIssued;
}

//==============================================================================
void MInstrument::queueMidiEvent(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2, int32_t time)
{
    // Outside input: data bytes never have the top bit set.
    if (data1 >= 0x80 || data2 >= 0x80)
        return;
    if (time == -1 && !blockClockRunning.load(std::memory_order_acquire))
    {
        // Before the first block (or after a restart of the clock) "now" is
        // the start of the next block.
        time = 0;
    }
    else if (time == -1)
    {
        // Meant as "now": the milliseconds since the block began over the rate
        // in Hz, which is 0 unless the block began very long ago.
        const float rate = queueRate.load(std::memory_order_relaxed);
        const double elapsed = (SystemClock::nowMs() - blockStartTime.load(std::memory_order_relaxed))
                             / static_cast<double>(rate);
        if (rate > 0.0f && std::isfinite(elapsed) && elapsed > -2147483648.0 && elapsed < 2147483648.0)
            time = static_cast<int32_t>(elapsed);
        else
            time = 0;
    }
    QueuedMidiEvent event;
    event.status = static_cast<uint8_t>((status & 0xF0) | (channel & 0x0F));
    event.data1 = data1;
    event.data2 = data2;
    event.time = time;
    // A full queue drops the event rather than wait or allocate.
    midiQueue.tryPush(event);
}

void MInstrument::queueMidiMessage(const uint8_t* bytes, int32_t time)
{
    if (bytes == nullptr)
        return;
    queueMidiEvent(static_cast<uint8_t>(bytes[0] & 0xF0), static_cast<uint8_t>(bytes[0] & 0x0F), bytes[1], bytes[2], time);
}

void MInstrument::resetControllers()
{
    for (int number = 0; number < 128; ++number)
        if (!keptByReset(number))
            queueMidiEvent(0xB0, 0, static_cast<uint8_t>(number), 0, -1);
}

void MInstrument::holdBackQueuedEvents(bool late)
{
    HeldBackEvents& held = late ? heldBackLate : heldBack;
    QueuedMidiEvent event;
    for (size_t n = 0; n < eventQueueCapacity && midiQueue.tryPop(event); ++n)
        held.hold(event);
}

void MInstrument::dropNoteStartsQueuedUntilNow()
{
    noteStartsDroppedBefore.store(static_cast<uint64_t>(midiQueue.pushedCount()), std::memory_order_relaxed);
}

void MInstrument::applyHeldBackEvents(bool late)
{
    if (late)
    {
        applyHeld(heldBackLate);
        return;
    }
    if (controllerResetDue)
    {
        // As the queued resets would act at the first block: the same events.
        controllerResetDue = false;
        for (int number = 0; number < 128; ++number)
            if (!keptByReset(number)
                && (controllerResetTicket == 0 || controllerTickets[number] < controllerResetTicket))
                handleEvent(QueuedMidiEvent { 0xB0, static_cast<uint8_t>(number), 0, 0 });
    }
    applyHeld(heldBack);
}

void MInstrument::applyHeld(HeldBackEvents& held)
{
    if (held.empty())
        return;
    held.forEach([this](const QueuedMidiEvent& event, uint8_t range) {
        // A bend acts with the range it was sent under.
        if (range > 0)
            bendRange = range;
        handleEvent(event);
    });
    if (held.getBendRange() > 0)
        bendRange = held.getBendRange();
    held.clear();
}

void MInstrument::restartBlockClock()
{
    blockClockRunning.store(false, std::memory_order_release);
}

void MInstrument::processMidiEvents(int32_t frame, bool last)
{
    if (frame == 0)
    {
        blockStartTime.store(SystemClock::nowMs(), std::memory_order_relaxed);
        blockClockRunning.store(true, std::memory_order_release);
        blockTicket = control->newestTicket();
        currentEvents.clear();
        // What was queued until now, within the list's reserved room; a
        // note struck during a load that no block held back does not sound
        // late (only this thread takes events from the queue, so the count
        // of those taken numbers each one).
        QueuedMidiEvent event;
        const uint64_t droppedBefore = noteStartsDroppedBefore.load(std::memory_order_relaxed);
        uint64_t number = static_cast<uint64_t>(midiQueue.poppedCount());
        while (currentEvents.size() < eventQueueCapacity && midiQueue.tryPop(event))
        {
            if (number++ < droppedBefore && (event.status & 0xF0) == 0x90 && event.data2 != 0)
                continue;
            currentEvents.push_back(event);
        }
        readIndex = 0;
    }
    while (readIndex < static_cast<int32_t>(currentEvents.size()))
    {
        const QueuedMidiEvent event = currentEvents[static_cast<size_t>(readIndex)];
        if (static_cast<uint32_t>(event.time) > static_cast<uint32_t>(frame) && !last)
            return;
        handleEvent(event);
        ++readIndex;
    }
    currentEvents.clear();
    readIndex = 0;
}

void MInstrument::setPitchBend(float position)
{
    bendPosition = position;
    bendTargetRatio = semitonesToRatio(static_cast<float>(bendRange) * position);
}

void MInstrument::handleEvent(const QueuedMidiEvent& event)
{
    const uint8_t s = event.status & 0xF0;
    const uint8_t c = event.status & 0x0F;
    const uint8_t d1 = event.data1 & 0x7F;
    const uint8_t d2 = event.data2 & 0x7F;
    const bool noteOn = s == 0x90 && d2 > 0;
    const bool noteOff = s == 0x80 || (s == 0x90 && d2 == 0);

    if (s == 0xB0)
    {
        controllers[d1] = d2;
        controllerTickets[d1] = blockTicket;
    }

    updateGroupActivation(event);

    for (size_t i = 0; i < activeGroups.size(); ++i)
    {
        MGroup* group = activeGroups[i];
        if (noteOn)
        {
            if (group->settings.releaseTrigger == 0)
                triggerGroup(group, event);
            lastVelocity[d1] = d2;
            noteOnTime[d1] = SystemClock::nowMs();
        }
        else if (noteOff && group->settings.releaseTrigger != 0 && !sustain)
        {
            int v = lastVelocity[d1] != 0 ? lastVelocity[d1] : 127;
            const float decay = group->settings.releaseTriggerDecay;
            if (decay > 0.0f)
            {
                const double elapsed = SystemClock::nowMs() - noteOnTime[d1];
                if (static_cast<double>(decay) > elapsed)
                    v = static_cast<int>((1.0 - elapsed / static_cast<double>(decay)) * v);
                else
                    v = 0;
            }
            QueuedMidiEvent releaseEvent = event;
            releaseEvent.data2 = static_cast<uint8_t>(std::max(0, std::min(127, v)));
            triggerGroup(group, releaseEvent);
        }
    }

    if (noteOff)
    {
        noteOffSearch(d1, static_cast<uint8_t>(c + 1));
        return;
    }
    switch (s)
    {
        case 0xA0:
            if (settings.lfoDepthSource == 2)
                settings.lfoDepth = static_cast<float>(d2) / 127.0f;
            break;
        case 0xB0:
            handleController(d1, d2);
            break;
        case 0xC0:
            program = d1;
            break;
        case 0xE0:
        {
            const int value = d2 * 128 + d1;
            const float b = value == 8192 ? 0.0f : static_cast<float>(value) / 8192.0f - 1.0f;
            bendTargetRatio = semitonesToRatio(static_cast<float>(bendRange) * b);
            break;
        }
        default:
            break;
    }
}

void MInstrument::noteOffSearch(uint8_t note, uint8_t channel)
{
    while (MVoice* voice = findVoiceToRelease(note, channel))
        voice->release();
}

void MInstrument::rescaleGroups(int field, double value)
{
    // A few stores per group: the zones follow when voices next play them
    // (MGroup::invalidateZones), so an event costs the same at any zone count.
    const float v = static_cast<float>(value);
    for (auto& group : groups)
    {
        switch (field)
        {
            case rescaleRelease: group->settings.releaseScale = v; break;
            case rescaleAttack: group->settings.attackScale = v; break;
            case rescaleDecay: group->settings.decayScale = v; break;
            default: group->settings.sustainScale = v; break;
        }
        group->invalidateZones();
        touchGroup(group.get());
    }
    updateSettings();
}

void MInstrument::handleController(uint8_t number, uint8_t v)
{
    switch (number)
    {
        case 1:
            if (settings.lfoDepthSource == 1)
                settings.lfoDepth = static_cast<float>(v) / 127.0f;
            break;
        case 6:
            if (v > 0)
                bendRange = v;
            break;
        case 7:
            settings.gain = static_cast<float>(127 - v) / 127.0f * -60.0f;
            updateSettings();
            break;
        case 8:
        case 10:
            settings.pan = static_cast<float>(v - 64) * 0.015625f;
            updateSettings();
            break;
        case 11:
            masterGainTarget = powf(10.0f, (static_cast<float>(127 - v) / 127.0f * -30.0f) / 20.0f);
            break;
        case 64:
            if (v >= 64)
            {
                sustain = true;
            }
            else
            {
                sustain = false;
                if (!isClosing())
                    for (auto& voice : voices)
                        if (voice->isPlaying() && voice->isHeld())
                            voice->release();
            }
            break;
        case 72: rescaleGroups(rescaleRelease, v / 63.5); break;
        case 73: rescaleGroups(rescaleAttack, v / 63.5); break;
        case 74:
        {
            if (v == 0)
            {
                settings.filterCutoff = 0.0f;
            }
            else
            {
                const float logarithm = logf(static_cast<float>(v) / 127.0f);
                settings.filterCutoff = static_cast<float>(std::exp(static_cast<double>(logarithm) / 0.2));
            }
            updateSettings();
            break;
        }
        case 75: rescaleGroups(rescaleDecay, v / 63.5); break;
        case 76: rescaleGroups(rescaleSustain, v / 127.0 * 2.0); break;
        case 91:
            settings.reverbSend = static_cast<float>(v / 127.0);
            updateSettings();
            break;
        case 120:
        case 123:
            if (!isClosing())
                for (auto& voice : voices)
                    if (voice->isPlaying())
                        voice->fastRelease();
            break;
        case 121:
            resetControllers();
            break;
        default:
            break;
    }
}

//==============================================================================
namespace
{
constexpr size_t prefetchDistance = 8;
} // namespace

void MInstrument::updateGroupActivation(const QueuedMidiEvent& event)
{
    const uint8_t s = event.status & 0xF0;
    const uint8_t c = event.status & 0x0F;
    bool firstKeySwitch = true;
    const size_t count = groups.size();
    for (size_t i = 0; i < count; ++i)
    {
        // The groups lie apart in memory: with thousands of them, asking for
        // the next ones early keeps the pass from waiting on each in turn.
        if (i + prefetchDistance < count)
            groups[i + prefetchDistance]->prefetchActivation();
        MGroup* group = groups[i].get();
        const GroupSettings& g = group->settings;
        if (g.disabled != 0)
        {
            deactivateInPass(group);
            continue;
        }
        switch (g.activation)
        {
            case 0:
                activateInPass(group);
                break;
            case 1:
                setActiveInPass(group, c == g.midiChannel);
                break;
            case 2:
                if (s == 0x90 && event.data1 == g.keySwitch)
                {
                    if (firstKeySwitch)
                    {
                        deactivateAllGroups();
                        firstKeySwitch = false;
                    }
                    activateInPass(group);
                }
                break;
            case 3:
            case 4:
            {
                bool active = false;
                if (groupConditionHolds(*group, event, active))
                    setActiveInPass(group, active);
                break;
            }
            default:
                break;
        }
    }
    closeActiveListGaps();
}

bool MInstrument::groupConditionHolds(const MGroup& group, const QueuedMidiEvent& event, bool& active) const
{
    const GroupSettings& g = group.settings;
    if (g.activation == 3)
    {
        if (event.data1 != g.controller)
            return false;
        const int v = controllers[event.data1 & 0x7F];
        active = g.controllerLow <= v && v <= g.controllerHigh;
        return true;
    }
    if (g.activation == 4)
    {
        active = program == g.program;
        return true;
    }
    return false;
}

void MInstrument::triggerGroup(MGroup* group, const QueuedMidiEvent& event)
{
    if (group == nullptr)
        return;
    const GroupSettings& g = group->settings;
    const uint8_t channel = g.activation == 1 ? static_cast<uint8_t>(g.midiChannel + 1) : 0;
    const uint8_t note = event.data1 & 0x7F;
    const uint8_t velocity = event.data2 & 0x7F;
    const uint8_t gainVelocity = settings.fixedVelocity >= 1 && settings.fixedVelocity <= 127
                                   ? static_cast<uint8_t>(settings.fixedVelocity)
                                   : velocity;

    auto startZone = [&](MZone* zone) {
        zone->refreshCoefficients();
        stopExclusiveGroup(zone->getSettings().exclusiveGroup);
        MVoice* voice = allocateVoice();
        if (voice == nullptr)
            return;
        voice->setStartTime(SystemClock::nowMs());
        voice->start(zone, note, gainVelocity, channel);
        lastNote = note;
    };

    if (g.zoneChoice == 0)
    {
        // Bounded by the cell's length; the walk resets itself at the end.
        while (MZone* zone = group->nextLayerZone(note, velocity))
            startZone(zone);
    }
    else if (MZone* zone = group->chooseZone(note, velocity))
    {
        startZone(zone);
    }

    if (settings.lfoDepthSource == 3)
        settings.lfoDepth = MVoice::velocityCurveValue(settings.velocityCurve, velocity);
}

void MInstrument::stopExclusiveGroup(int32_t number)
{
    if (number == 0)
        return;
    for (auto& voice : voices)
    {
        if (!voice->isPlaying())
            continue;
        MZone* zone = voice->getZone();
        if (zone != nullptr && zone->getSettings().exclusiveGroup == number)
            voice->fastRelease();
    }
}

MVoice* MInstrument::allocateVoice()
{
    if (voices.empty())
        return nullptr;
    if (settings.playMode == 1)
    {
        if (!isClosing())
            for (auto& voice : voices)
                if (voice->isPlaying())
                    voice->fastRelease();
    }
    else if (settings.playMode == 2)
    {
        for (auto& voice : voices)
            if (voice->isPlaying())
                return voice.get();
    }
    for (auto& voice : voices)
        if (!voice->isPlaying())
            return voice.get();
    MVoice* oldest = voices[0].get();
    for (size_t i = 1; i < voices.size(); ++i)
        if (voices[i]->getStartTime() < oldest->getStartTime())
            oldest = voices[i].get();
    oldest->steal();
    return oldest;
}

MVoice* MInstrument::findVoiceToRelease(uint8_t note, uint8_t channel)
{
    for (auto& voice : voices)
    {
        if (!voice->isPlaying() || voice->isReleasing())
        {
            if (voice->isQueuedNote(note, channel))
                voice->clearQueuedNote();
            continue;
        }
        MZone* zone = voice->getZone();
        if (zone == nullptr || zone->getSettings().playMode == 1)
            continue;
        if (voice->getNote() != note)
            continue;
        if (voice->getChannel() != 0 && voice->getChannel() != channel)
            continue;
        MGroup* group = zone->getGroup();
        if (group != nullptr && group->settings.releaseTrigger != 0)
            continue;
        if (!sustain)
            return voice.get();
        voice->setHeld(true);
    }
    return nullptr;
}

//==============================================================================
void MInstrument::render(float** outputs, int32_t numChannels, int32_t numFrames)
{
    renderBlock(outputs, numChannels, numFrames, false);
}

void MInstrument::renderReference(float** outputs, int32_t numChannels, int32_t numFrames)
{
    renderBlock(outputs, numChannels, numFrames, true);
}

void MInstrument::renderBlock(float** outputs, int32_t numChannels, int32_t numFrames, bool frameByFrame)
{
    if (outputs == nullptr || numChannels < 1)
        return;
    if (numFrames > 0)
        for (int32_t ch = 0; ch < numChannels; ++ch)
            if (outputs[ch] != nullptr)
                std::fill(outputs[ch], outputs[ch] + numFrames, 0.0f);
    if (isClosing() || numFrames < 1 || numChannels < 2 || outputs[0] == nullptr || outputs[1] == nullptr)
        return;

    // Nothing here waits for another thread: what other threads handed over
    // is applied now; during an exclusive section (a load among them) the
    // block stays silent and its events stay queued.
    if (!control->beginBlock(numFrames))
        return;
    takeRequestedTempo();
    if (frameByFrame)
        renderFrames(outputs, numChannels, numFrames);
    else
        renderSegments(outputs, numChannels, numFrames);
    control->endBlock();
}

void MInstrument::refreshPlayingZones()
{
    for (const std::unique_ptr<MVoice>& voice : voices)
    {
        if (!voice->isPlaying())
            continue;
        if (MZone* zone = voice->getZone())
            zone->refreshCoefficients();
        if (MZone* queued = voice->getQueuedZone())
            queued->refreshCoefficients();
    }
}

void MInstrument::stepSharedValues()
{
    bendGliding = true;
    if (bendRatio == bendTargetRatio)
        bendGliding = false;
    else
        stepToward(bendRatio, bendTargetRatio);

    stepToward(masterGain, masterGainTarget);

    lfoValue = lfo.tick();
    if (settings.lfoTarget == 2)
    {
        const float product = 0.5f * lfoValue * settings.lfoDepth;
        masterGain = static_cast<float>(std::fabs(0.5 + static_cast<double>(product)));
    }
    else if (settings.lfoTarget == 3)
    {
        settings.pan = lfoValue * settings.lfoDepth;
        computePanGains(settings.pan, panLeft, panRight);
    }
}

void MInstrument::clipFrames(float* left, float* right, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        if (left[i] > 1.0f)
            left[i] = 1.0f;
        else if (left[i] < -1.0f)
            left[i] = -1.0f;
        if (right[i] > 1.0f)
            right[i] = 1.0f;
        else if (right[i] < -1.0f)
            right[i] = -1.0f;
    }
}

void MInstrument::keepFinite(float* left, float* right, int32_t count)
{
    // Nothing but finite numbers reaches the host (the clip lets a value that
    // is not a number through).
    for (int32_t i = 0; i < count; ++i)
    {
        if (!std::isfinite(left[i]))
            left[i] = 0.0f;
        if (!std::isfinite(right[i]))
            right[i] = 0.0f;
    }
}

void MInstrument::finishPair(float* left, float* right, int32_t count, bool clip)
{
    int32_t i = 0;
#if defined(__SSE2__)
    // clipFrames then keepFinite, four values at a time with the same
    // results: minps and maxps return their second operand when either is not
    // a number, so a value that is not a number passes the clip as in the
    // scalar comparisons, and -0 stays -0; then every value whose exponent
    // bits are all set (infinities, not-a-numbers) becomes 0.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    auto finish = [&](float* values) {
        __m128 v = _mm_loadu_ps(values);
        if (clip)
            v = _mm_max_ps(minusOne, _mm_min_ps(one, v));
        const __m128i bits = _mm_castps_si128(v);
        const __m128 notFinite = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent));
        _mm_storeu_ps(values, _mm_andnot_ps(notFinite, v));
    };
    for (; i + 4 <= count; i += 4)
    {
        finish(left + i);
        finish(right + i);
    }
#endif
    if (i < count)
    {
        if (clip)
            clipFrames(left + i, right + i, count - i);
        keepFinite(left + i, right + i, count - i);
    }
}

void MInstrument::renderFrames(float** outputs, int32_t numChannels, int32_t numFrames)
{
    float* const mainLeft = outputs[0];
    float* const mainRight = outputs[1];
    const int32_t numPairs = numChannels / 2;
    const bool filterOn = hasMasterFilter();
    const size_t numVoices = voices.size();

    for (int32_t i = 0; i < numFrames; ++i)
    {
        processMidiEvents(i, i == numFrames - 1);
        refreshPlayingZones();
        stepSharedValues();

        for (size_t v = 0; v < numVoices; ++v)
        {
            MVoice* voice = voices[v].get();
            float left = 0.0f, right = 0.0f;
            if (!voice->render(left, right))
                continue;
            const float l = left * masterGain * panLeft;
            const float r = right * masterGain * panRight;
            mainLeft[i] += l;
            mainRight[i] += r;
            const MZone* zone = voice->getZone();
            const MGroup* group = zone != nullptr ? zone->getGroup() : nullptr;
            if (group == nullptr)
                continue;
            const int32_t bus = group->settings.outputBus;
            if (bus < 1 || bus > 15)
                continue;
            const int32_t b = 2 * bus;
            if (b + 1 < numChannels && outputs[b] != nullptr && outputs[b + 1] != nullptr)
            {
                outputs[b][i] += l;
                outputs[b + 1][i] += r;
            }
        }

        const bool clip = settings.clipOutput != 0;
        for (int32_t k = 0; k < numPairs; ++k)
        {
            float* left = outputs[2 * k];
            float* right = outputs[2 * k + 1];
            if (left == nullptr || right == nullptr)
                continue;
            if (k == 0)
            {
                if (filterOn)
                {
                    left[i] = filterLeft.process(left[i]);
                    right[i] = filterRight.process(right[i]);
                }
                effects->processSample(left[i], right[i]);
            }
            if (clip)
                clipFrames(left + i, right + i, 1);
            keepFinite(left + i, right + i, 1);
        }
    }
}

int32_t MInstrument::nextEventFrame(int32_t frame, int32_t numFrames) const
{
    if (readIndex >= static_cast<int32_t>(currentEvents.size()))
        return numFrames;
    // Events wait in queue order: the next one is handled at its frame, or
    // at the block's last frame when its time lies beyond the block.
    const uint32_t time = static_cast<uint32_t>(currentEvents[static_cast<size_t>(readIndex)].time);
    const int32_t last = numFrames - 1;
    const int32_t due = time >= static_cast<uint32_t>(last) ? last : static_cast<int32_t>(time);
    return due > frame ? due : frame + 1;
}

void MInstrument::renderSegments(float** outputs, int32_t numChannels, int32_t numFrames)
{
    const bool filterOn = hasMasterFilter();
    int32_t frame = 0;
    while (frame < numFrames)
    {
        processMidiEvents(frame, frame == numFrames - 1);
        refreshPlayingZones();
        const int32_t end = nextEventFrame(frame, numFrames);
        while (frame < end)
        {
            const int32_t count = std::min(end - frame, RenderSegment::maxFrames);
            renderSegment(outputs, numChannels, frame, count, filterOn);
            frame += count;
        }
    }
}

void MInstrument::renderSegment(float** outputs, int32_t numChannels, int32_t offset, int32_t count, bool filterOn)
{
    RenderSegment& run = *segmentValues;
    run.anyBendGliding = false;
    run.equalPans = true;
    run.unitGainAndPan = true;
    for (int32_t j = 0; j < count; ++j)
    {
        stepSharedValues();
        run.anyBendGliding = run.anyBendGliding || bendGliding;
        run.equalPans = run.equalPans && panLeft == panRight;
        run.unitGainAndPan = run.unitGainAndPan && masterGain == 1.0f && panLeft == 1.0f && panRight == 1.0f;
        run.bendRatio[j] = bendRatio;
        run.bendGliding[j] = bendGliding;
        run.lfoPitchOffset[j] = getLfoPitchOffset();
        run.masterGain[j] = masterGain;
        run.panLeft[j] = panLeft;
        run.panRight[j] = panRight;
    }
    run.frames = count;
    run.offset = offset;
    run.outputs = outputs;
    run.numChannels = numChannels;
    run.lfoTarget = settings.lfoTarget;
    run.lfoDepth = settings.lfoDepth;

    run.soundingPairs = 0;
    // Each voice asks for the next voice's block while it renders, so the
    // next one finds its frames in the cache.
    const size_t voiceCount = voices.size();
    for (size_t v = 0; v < voiceCount; ++v)
    {
        if (v + 1 < voiceCount)
            voices[v + 1]->prefetchRun(run);
        voices[v]->renderSegment(run);
    }

    const int32_t numPairs = numChannels / 2;
    const bool clip = settings.clipOutput != 0;
    for (int32_t k = 0; k < numPairs; ++k)
    {
        float* left = outputs[2 * k];
        float* right = outputs[2 * k + 1];
        if (left == nullptr || right == nullptr)
            continue;
        // An auxiliary pair no voice added to holds zeros over the run, which
        // the clip and the check leave as they are.
        if (k > 0 && (run.soundingPairs & (uint32_t(1) << k)) == 0)
            continue;
        left += offset;
        right += offset;
        if (k == 0)
        {
            if (filterOn)
            {
                for (int32_t j = 0; j < count; ++j)
                    left[j] = filterLeft.process(left[j]);
                for (int32_t j = 0; j < count; ++j)
                    right[j] = filterRight.process(right[j]);
            }
            effects->process(left, right, count);
        }
        finishPair(left, right, count, clip);
    }
}

bool MInstrument::load(const std::string& path, uint64_t hostRequestTicket)
{
    const bool loaded = InstrumentFileReader::load(*this, path, hostRequestTicket);
    // The pool was built before the zones: its blocks now fit them (the
    // channels of the samples that stream, and a ring for the host's block
    // as it is now).
    EngineControl::Exclusive section(getControl());
    if (section.held())
        fitStreamingVoices();
    return loaded;
}

int32_t MInstrument::readHeader(const std::string& path, std::string& text, bool wantAuthor)
{
    return InstrumentFileReader::readHeader(path, text, wantAuthor);
}

//==============================================================================
bool MInstrument::applyCommand(const EngineCommand& command)
{
    using Kind = EngineCommand::Kind;
    // A group named in another group list (a load came in between) is gone.
    if (command.generation != 0 && command.generation != groupListGeneration)
        return false;
    switch (command.kind)
    {
        case Kind::settingsField:
        {
            if (command.offset > sizeof(settings) - sizeof(command.bits) || (command.offset & 3) != 0)
                return false;
            std::memcpy(reinterpret_cast<uint8_t*>(&settings) + command.offset, &command.bits, sizeof(command.bits));
            return (command.flags & EngineCommand::reapplyFlag) != 0;
        }
        case Kind::groupField:
        {
            MGroup* group = getGroup(command.index);
            if (group != nullptr && command.offset <= sizeof(GroupSettings) - sizeof(command.bits)
                && (command.offset & 3) == 0)
            {
                std::memcpy(reinterpret_cast<uint8_t*>(&group->settings) + command.offset, &command.bits,
                            sizeof(command.bits));
                touchGroup(group);
                if ((command.flags & EngineCommand::reapplyFlag) != 0)
                    group->invalidateZones();
            }
            if ((command.flags & EngineCommand::notifyFlag) != 0 && delegate != nullptr)
                delegate->settingsChanged();
            break;
        }
        case Kind::pitchBend:
        {
            float position;
            std::memcpy(&position, &command.bits, sizeof position);
            setPitchBend(position);
            break;
        }
        case Kind::groupActive:
            if ((command.flags & EngineCommand::activeFlag) != 0)
                activateGroup(getGroup(command.index));
            else
                deactivateGroup(getGroup(command.index));
            break;
        case Kind::selectOnlyGroup:
            if (MGroup* group = getGroup(command.index))
            {
                deactivateAllGroups();
                activateGroup(group);
                selectGroup(command.index);
            }
            break;
        case Kind::selectGroup:
            selectGroup(command.index);
            break;
        case Kind::releaseVoices:
            releaseAllVoices((command.flags & EngineCommand::onlyHeldFlag) != 0,
                             (command.flags & EngineCommand::fastFlag) != 0);
            break;
        case Kind::applyState:
            break;
    }
    return false;
}

StateImage::Applied MInstrument::applyStateImage(const StateImage& image)
{
    using Applied = StateImage::Applied;
    if (!StateImage::playingFloatsAreFinite(image.settings))
        return Applied::nothing;
    StateImage::copyPlayingSettings(image.settings, settings);
    updateSettings();
    const int32_t count = image.groupCount;
    if (count != getNumGroups() || image.groups.size() != static_cast<size_t>(count))
        return Applied::playingSettings;

    // Each group's record (its active flag aside), its zones following when
    // voices next play them; then the active groups and the selected group.
    // All of it between two blocks: no block hears half of it.
    for (int32_t i = 0; i < count; ++i)
    {
        MGroup* group = groups[static_cast<size_t>(i)].get();
        const int32_t active = group->settings.active;
        group->settings = image.groups[static_cast<size_t>(i)];
        group->settings.active = active;
        group->invalidateZones();
        touchGroup(group);
    }
    deactivateAllGroups();
    for (int32_t i = 0; i < count; ++i)
    {
        MGroup* group = groups[static_cast<size_t>(i)].get();
        if (image.groups[static_cast<size_t>(i)].active != 0)
            activateGroup(group);
        else
            group->settings.active = 0;
    }
    const int32_t selected = image.selectedGroup;
    selectGroup(selected >= 0 && selected < count ? selected : -1);
    return Applied::everything;
}
