/*
 * Loads one sample into a zone and turns the zone's and its group's settings into the numbers a
 * voice plays with. open checks the file and sets default positions and envelope. It then either
 * reads the whole sample into memory (loadAll) or, when streaming, holds only the first block a
 * voice will read (preload, laid out by preloadShape); finishLoad later clamps the stored
 * positions, reads the frames before the loop start for crossfading, and preloads again. Streaming
 * voices get each later block from readBlockLooped, which wraps and crossfades at the loop end,
 * while getFrame and preloadStretch read the held block in the same layout, and the file is
 * reopened and closed around each of these reads. updateCoefficients fills the envelope, gain and
 * pan fields from computeCoefficients.
 */
#include "model/MZone.h"
#include "files/MEmbeddedSoundFile.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "files/MWaveFile.h"
#include "records/SettingsBounds.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>


namespace
{
// Without an instrument the plan keeps MemoryPlan's own defaults; the byte allowance is not set
// here in either case.
MZone::MemoryPlan planOf(const MInstrument* instrument)
{
    MZone::MemoryPlan plan;
    if (instrument != nullptr)
    {
        const InstrumentSettings& s = instrument->getSettings();
        plan.streaming = s.diskStreaming != 0;
        plan.store16Bit = s.store16Bit != 0;
        plan.blockFrames = instrument->getStreamBlockFrames();
    }
    return plan;
}


void stopVoicesOf(MInstrument* instrument)
{
    if (instrument != nullptr)
        instrument->stopAllVoices();
}

// Stored floats that are not finite count as 0.
inline float finiteOrZero(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}

// 1 - exp(-1 / (t x sr / 1000)) in single precision.
inline float timeCoefficient(float milliseconds, float sampleRate)
{
    // For example, 100 ms at 48000 Hz gives 1 - exp(-1/4800), about 0.000208 per frame.
    return 1.0f - expf(-1.0f / (milliseconds * sampleRate / 1000.0f));
}

// A block of int16 gets crossfaded values truncated toward zero and kept inside
// the int16 range (a float source may hold values beyond it).
inline int16_t toShort(float value)
{
    // NaN fails the self-comparison and becomes 0. The clamp comes before the cast, so the cast
    // only sees values inside the int16 range.
    if (!(value == value))
        return 0;
    value = std::max(-32768.0f, std::min(32767.0f, value));
    return static_cast<int16_t>(static_cast<int32_t>(value));
}
} // namespace

MZone::MemoryPlan MZone::planFor(const MInstrument* instrument)
{
    return planOf(instrument);
}

int64_t MZone::dataBytesFor(const MemoryPlan& plan, int32_t channels, int64_t sampleFrames)
{
    // A streaming zone holds one block, of at least one frame and at most the whole sample. For
    // example, 4096-frame blocks of a stereo float sample take 4096 x 8 = 32768 bytes, while a
    // whole mono 16-bit sample of 1,000,000 frames takes 2,000,000 bytes.
    const int64_t frames =
        plan.streaming ? std::min<int64_t>(std::max<int64_t>(1, plan.blockFrames), sampleFrames) : sampleFrames;
    if (frames <= 0 || channels <= 0)
        return 0;
    const int64_t frameBytes =
        static_cast<int64_t>(channels) * static_cast<int64_t>(plan.store16Bit ? sizeof(int16_t) : sizeof(float));
    // A product that would overflow saturates to the largest value, which is over any smaller
    // allowance.
    if (frames > std::numeric_limits<int64_t>::max() / frameBytes)
        return std::numeric_limits<int64_t>::max();
    return frames * frameBytes;
}

int64_t MZone::getBytesHeld() const
{
    // The crossfade source is counted as float whatever width the zone stores.
    int64_t bytes = framesHeld * channels * static_cast<int64_t>(plan.store16Bit ? sizeof(int16_t) : sizeof(float));
    if (crossfadeSource != nullptr)
        bytes += getCrossfadeLength() * channels * static_cast<int64_t>(sizeof(float));
    return bytes;
}

int64_t MZone::crossfadeBytesFor() const
{
    // What finishLoad does: a source only when streaming with the crossfade
    // on and the loop starting at least one crossfade length into the sample.
    if (!loaded || soundFile == nullptr || !plan.streaming || !isCrossfadeOn() || channels <= 0)
        return 0;
    const int64_t length = soundFile->getLength();
    if (length <= 0)
        return 0;
    // Clamps a copy, so the estimate sees the positions finishLoad will use without changing the
    // zone.
    ZoneSettings clamped = settings;
    clampPositions(clamped, static_cast<uint64_t>(length));
    const int64_t x = getCrossfadeLength();
    if (clamped.loopStart < x)
        return 0;
    return x * channels * static_cast<int64_t>(sizeof(float));
}

MZone::MZone(MInstrument* owner, const std::string& path, BinaryFile* container, int64_t offset)
    : MZone(owner, planOf(owner), path, container, offset)
{
}

MZone::MZone(MInstrument* owner, const MemoryPlan& memoryPlan, const std::string& path, BinaryFile* container,
             int64_t offset)
    : instrument(owner), plan(memoryPlan)
{
    std::memset(&settings, 0, sizeof settings);
    // A block of at least one frame keeps the block arithmetic of preloadShape, readBlockLooped
    // and getFrame away from zero lengths.
    plan.blockFrames = std::max<int32_t>(1, plan.blockFrames);
    // A failed open leaves the zone constructed with loaded false and no frames held.
    open(path, container, offset);
}

MZone::~MZone()
{
    // No voice may go on reading this zone's data once it is gone.
    stopVoicesOf(instrument);
}

int64_t MZone::getCrossfadeLength() const
{
    // Crossfade lengths in frames for the loopCrossfade setting: 2 and 3 choose the longer ones,
    // and any other value gives 4800.
    switch (settings.loopCrossfade)
    {
        case 2: return 9600;
        case 3: return 48000;
        default: return 4800;
    }
}

bool MZone::open(const std::string& path, BinaryFile* container, int64_t offset)
{
    // Everything from a previous sample is dropped first, so a failed open leaves no old data or
    // old crossfade source behind.
    loaded = false;
    overAllowance = false;
    releaseData();
    crossfadeSource.reset();

    if (container != nullptr)
        soundFile.reset(new (std::nothrow) MEmbeddedSoundFile(plan.store16Bit ? 2 : 4));
    else
        soundFile.reset(new (std::nothrow) MWaveFile());
    if (soundFile == nullptr || !soundFile->open(path, container, offset))
        return false;

    // A sample must have frames, one or two channels and a rate to play at.
    const int64_t length = soundFile->getLength();
    const int32_t fileChannels = soundFile->getNumChannels();
    if (length <= 0 || (fileChannels != 1 && fileChannels != 2) || soundFile->getSampleRate() <= 0)
    {
        soundFile->close();
        return false;
    }
    // Nothing is allocated for a sample beyond what the zone may hold.
    if (dataBytesFor(plan, fileChannels, length) > plan.byteAllowance)
    {
        // overAllowance lets a caller tell a sample refused for its size from one that could not
        // be read.
        overAllowance = true;
        soundFile->close();
        return false;
    }
    channels = fileChannels;
    mono = channels == 1;

    // Default positions span the whole sample: a 1000-frame file gets end 999 and, without a file
    // loop, loop 0..999 in play mode 0. A file loop switches to play mode 2, the looping mode that
    // readBlockLooped and preloadShape test for.
    settings.end = length - 1;
    settings.playMode = 0;
    settings.attack = 0.0f;
    settings.decay = 0.0f;
    settings.sustain = 0.0f;
    settings.release = 100.0f;
    if (soundFile->hasLoop())
    {
        settings.playMode = 2;
        settings.loopStart = soundFile->getLoopStart();
        settings.loopEnd = soundFile->getLoopEnd();
    }
    else
    {
        settings.loopStart = 0;
        settings.loopEnd = settings.end;
    }
    if (soundFile->hasSampleChunk())
        settings.rootNote = static_cast<int8_t>(soundFile->getRootNote());

    if (plan.streaming)
        preload();
    else
        loadAll();
    // preload and loadAll close the file themselves; framesHeld still 0 here means the allocation
    // failed or nothing was held.
    if (framesHeld <= 0)
    {
        soundFile->close();
        return false;
    }

    // Coefficients are computed before loaded is set, so a zone that reports loaded already has
    // them.
    updateCoefficients();
    loaded = true;
    return true;
}

void MZone::releaseData()
{
    floatData.reset();
    shortData.reset();
    framesHeld = 0;
}

bool MZone::allocateData(int64_t frames)
{
    releaseData();
    if (frames <= 0 || channels <= 0)
        return false;
    // The size_t and ptrdiff_t limits are both checked so that the array size and offsets into it
    // stay representable.
    const uint64_t values = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels);
    const uint64_t valueBytes = plan.store16Bit ? sizeof(int16_t) : sizeof(float);
    if (values > std::numeric_limits<size_t>::max() / valueBytes
        || values > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max()) / valueBytes)
        return false;
    if (plan.store16Bit)
        shortData.reset(new (std::nothrow) int16_t[static_cast<size_t>(values)]());
    else
        floatData.reset(new (std::nothrow) float[static_cast<size_t>(values)]());
    // Only one of the two buffers was requested, so both being null means that allocation failed,
    // and framesHeld then stays 0.
    if (shortData == nullptr && floatData == nullptr)
        return false;
    framesHeld = frames;
    return true;
}

void MZone::loadAll()
{
    if (soundFile == nullptr || !soundFile->isOpen())
        return;
    if (allocateData(soundFile->getLength()))
    {
        soundFile->seek(0);
        readFrames(plan.store16Bit ? static_cast<void*>(shortData.get()) : static_cast<void*>(floatData.get()),
                   framesHeld, 0);
    }
    // The file is closed whether or not the buffer was allocated.
    soundFile->close();
}

MZone::PreloadShape MZone::preloadShape() const
{
    PreloadShape shape;
    const int64_t b = plan.blockFrames;
    const int64_t length = soundFile != nullptr ? std::max<int64_t>(0, soundFile->getLength()) : 0;
    const int64_t loopStart = settings.loopStart;
    const int64_t loopEnd = settings.loopEnd;
    // The same looping test as readBlockLooped, so the held frames match the first block a
    // streaming voice reads from the start frame.
    const bool looping = settings.playMode == 2 && loopStart >= 0 && loopEnd > loopStart;
    int64_t p = std::max<int64_t>(0, settings.start);
    // The same wrap as readBlockLooped.
    if (looping && p > loopEnd)
        p = loopStart + (p - loopEnd) % (loopEnd - loopStart);
    shape.start = p;
    shape.crossfade = isCrossfadeOn();
    shape.crossfadeLength = getCrossfadeLength();

    auto hold = [length](int index, int64_t from, int64_t to, PreloadShape& sh) {
        to = std::min(to, length);
        sh.segmentStart[index] = from;
        sh.segmentFrames[index] = std::max<int64_t>(0, to - from);
    };
    // No loop end inside the first block: one stretch of b frames from p, cut at the sample's end.
    if (!(looping && b > loopEnd - p))
    {
        hold(0, p, p <= length - b ? p + b : length, shape);
        return shape;
    }

    shape.wrapped = true;
    shape.loopStart = loopStart;
    shape.loopLength = loopEnd - loopStart;
    // Example: b 200, start 900 and loop 100..1000 give first 100, rest 100, no whole pass and 100
    // frames from the loop. Since 100 + 100 < 900, two segments are held: 900..999, then 100..199.
    shape.first = loopEnd - p;
    const int64_t rest = b - shape.first;
    shape.passes = rest / shape.loopLength;
    // The frames of the loop the block reads: a whole pass, or only the
    // remainder when no whole pass fits.
    const int64_t fromLoop = shape.passes > 0 ? shape.loopLength : rest % shape.loopLength;
    if (loopStart + fromLoop >= p)
        hold(0, std::min(p, loopStart), loopEnd, shape);  // one stretch covers both
    else
    {
        hold(0, p, loopEnd, shape);
        hold(1, loopStart, loopStart + fromLoop, shape);
    }
    return shape;
}

void MZone::preload()
{
    if (soundFile == nullptr || !soundFile->reopen())
        return;
    const PreloadShape shape = preloadShape();
    // The two segments are held back to back, segment 0 first, which is the layout
    // heldPreloadValue and preloadStretch read.
    if (allocateData(shape.segmentFrames[0] + shape.segmentFrames[1]))
    {
        void* data = plan.store16Bit ? static_cast<void*>(shortData.get()) : static_cast<void*>(floatData.get());
        // preloaded changes only when the buffer exists, so a failed allocation keeps the earlier
        // shape, with framesHeld 0.
        preloaded = shape;
        readAt(shape.segmentStart[0], data, shape.segmentFrames[0], 0);
        if (shape.segmentFrames[1] > 0)
            readAt(shape.segmentStart[1], data, shape.segmentFrames[1], shape.segmentFrames[0]);
    }
    // The frame before the start frame, which a voice playing from memory
    // interpolates with on its first frames: a streaming voice starts with it.
    beforeStartLeft = beforeStartRight = 0.0f;
    if (settings.start > 0 && channels >= 1 && channels <= 2 && soundFile->reopen())
    {
        if (plan.store16Bit)
        {
            int16_t frame[2] = { 0, 0 };
            if (readAt(settings.start - 1, frame, 1, 0) == 1)
            {
                // 16-bit values are scaled by 1/32768, as getFrame scales them; a mono frame gives
                // the same value to both sides.
                beforeStartLeft = static_cast<float>(frame[0]) * (1.0f / 32768.0f);
                beforeStartRight = mono ? beforeStartLeft : static_cast<float>(frame[1]) * (1.0f / 32768.0f);
            }
        }
        else
        {
            float frame[2] = { 0.0f, 0.0f };
            if (readAt(settings.start - 1, frame, 1, 0) == 1)
            {
                beforeStartLeft = frame[0];
                beforeStartRight = mono ? beforeStartLeft : frame[1];
            }
        }
    }
    soundFile->close();
}

float MZone::heldPreloadValue(int64_t f, int32_t ch) const
{
    // Maps a sample frame to its held frame: inside segment 0 directly, inside segment 1 after the
    // segment-0 frames. With 900..999 and 100..199 held, frame 150 is held frame 150. The value
    // comes back unscaled, so 16-bit samples return -32768..32767.
    int64_t at = -1;
    if (f >= preloaded.segmentStart[0] && f - preloaded.segmentStart[0] < preloaded.segmentFrames[0])
        at = f - preloaded.segmentStart[0];
    else if (f >= preloaded.segmentStart[1] && f - preloaded.segmentStart[1] < preloaded.segmentFrames[1])
        at = preloaded.segmentFrames[0] + f - preloaded.segmentStart[1];
    if (at < 0 || at >= framesHeld)
        return 0.0f;
    const size_t i = static_cast<size_t>(at) * static_cast<size_t>(channels) + static_cast<size_t>(ch);
    return shortData != nullptr ? static_cast<float>(shortData[i]) : floatData[i];
}

bool MZone::preloadStretch(int64_t index, int64_t& shift, int64_t& first, int64_t& last) const
{
    // Finds the run of block indexes around index whose frames sit in the held buffer at one fixed
    // offset (held frame = block index + shift), so that run can be copied directly. The result is
    // false inside a crossfaded tail, which getFrame computes frame by frame, and where the frame
    // is not held.
    const int64_t b = plan.blockFrames;
    if (!plan.streaming || framesHeld <= 0 || index < 0 || index >= b)
        return false;
    const PreloadShape& shape = preloaded;
    // The piece of the block holding index, as getFrame lays it out: the
    // frames from the start frame up to the loop end (the whole block when
    // the loop does not end inside it), then one loop pass after another; a
    // crossfaded tail ends each piece but the last pass.
    int64_t pieceStart = 0;
    int64_t pieceEnd = b;
    int64_t pieceFrame = shape.start;
    if (shape.wrapped && index < shape.first)
    {
        pieceEnd = shape.first - (shape.crossfade ? std::min(shape.first, shape.crossfadeLength) : 0);
    }
    else if (shape.wrapped)
    {
        const int64_t pass = (index - shape.first) / shape.loopLength;
        pieceStart = shape.first + pass * shape.loopLength;
        const bool faded = shape.crossfade && pass < shape.passes;
        pieceEnd = pieceStart + shape.loopLength - (faded ? std::min(shape.loopLength, shape.crossfadeLength) : 0);
        pieceFrame = shape.loopStart;
    }
    pieceEnd = std::min(pieceEnd, b);
    if (index >= pieceEnd)
        return false;
    // The held stretch of sample frames that the piece's frames come from.
    const int64_t frame = pieceFrame + (index - pieceStart);
    // Example without crossfade, with b 200, start 900 and loop 100..1000: index 150 lies in the
    // first pass, at frame 150, inside segment 1 held from 100, so shift is 0 and the run is
    // 100..200.
    for (int k = 0; k < 2; ++k)
    {
        const int64_t from = shape.segmentStart[k];
        const int64_t count = shape.segmentFrames[k];
        if (frame < from || frame - from >= count)
            continue;
        const int64_t heldFrom = k == 0 ? 0 : shape.segmentFrames[0];
        if (heldFrom + count > framesHeld)
            return false;
        // Block frame j of the piece is sample frame pieceFrame + j - pieceStart,
        // held at heldFrom + that - from.
        shift = heldFrom + pieceFrame - pieceStart - from;
        first = std::max(pieceStart, from - pieceFrame + pieceStart);
        last = std::min(pieceEnd, from + count - pieceFrame + pieceStart);
        return first <= index && index < last;
    }
    return false;
}

void MZone::finishLoad()
{
    if (!loaded || soundFile == nullptr)
        return;
    const uint64_t length = static_cast<uint64_t>(soundFile->getLength());
    if (length == 0)
        return;
    clampPositions(settings, length);

    // Only blocks read for streaming crossfade, so only streaming zones keep
    // the frames before the loop start. Without them the tail fades to silence.
    crossfadeSource.reset();
    if (plan.streaming && isCrossfadeOn())
    {
        const int64_t x = getCrossfadeLength();
        // The source is the x frames just before the loop start, so a loop starting fewer than x
        // frames into the sample gets none. With x 4800 and loop start 10000, frames 5200..9999
        // are read.
        if (settings.loopStart >= x && channels > 0)
        {
            // Zero-filled, so a failed reopen leaves a silent source rather than no source.
            crossfadeSource.reset(new (std::nothrow) float[static_cast<size_t>(x * channels)]());
            if (crossfadeSource != nullptr && soundFile->reopen())
            {
                soundFile->seek(settings.loopStart - x);
                soundFile->readFloat(crossfadeSource.get(), x);
                soundFile->close();
            }
        }
    }

    if (plan.streaming)
        preload();
}

void MZone::clampPositions(ZoneSettings& s, uint64_t length)
{
    // Unsigned comparisons bring negative stored positions inside as well.
    auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
    // Example with length 1000: end 5000 becomes 999, and start -5 reads as huge, becomes 999,
    // then 998 to stay below the end. A loop of 200..5000 becomes 998..999, because the loop start
    // is raised to the start and must stay below the loop end.
    if (u(s.end) >= length)
        s.end = static_cast<int64_t>(length - 1);
    if (u(s.start) >= length)
        s.start = static_cast<int64_t>(length - 1);
    // An end of 0 is raised to 1 so that the start can sit one frame below it; the loop end gets
    // the same treatment below.
    if (s.end == 0)
        s.end = 1;
    if (u(s.end) <= u(s.start))
        s.start = s.end - 1;
    if (u(s.loopEnd) > u(s.end))
        s.loopEnd = s.end;
    if (u(s.loopStart) < u(s.start))
        s.loopStart = s.start;
    if (s.loopEnd == 0)
        s.loopEnd = 1;
    if (u(s.loopEnd) <= u(s.loopStart))
        s.loopStart = s.loopEnd - 1;
}

uint32_t MZone::groupZoneGeneration() const
{
    return group->getZoneGeneration();
}

void MZone::updateCoefficients()
{
    // Generation 0 marks coefficients computed without a group. With a group, the stored count is
    // the group's at this moment, which invalidateZones later moves past.
    coefficientGeneration = group != nullptr ? group->getZoneGeneration() : 0;
    const Coefficients c = computeCoefficients(settings, group != nullptr ? &group->settings : nullptr,
                                               MInstrument::sampleRateOf(instrument));
    attackCoefficient = c.attack;
    decayCoefficient = c.decay;
    releaseCoefficient = c.release;
    sustainLevel = c.sustainLevel;
    leftPanGain = c.leftPanGain;
    rightPanGain = c.rightPanGain;
    gain = c.gain;
}

MZone::Coefficients MZone::computeCoefficients(const ZoneSettings& zone, const GroupSettings* groupSettings,
                                               double sampleRate)
{
    const float rate = static_cast<float>(sampleRate);
    float attack = finiteOrZero(zone.attack);
    float decay = finiteOrZero(zone.decay);
    float release = finiteOrZero(zone.release);
    float sustainOffset = 0.0f;
    const float zoneGain = SettingsBounds::zoneGainDb(zone.gain);
    float groupGain = 0.0f;
    float pan = finiteOrZero(zone.pan);
    if (groupSettings != nullptr)
    {
        attack *= finiteOrZero(groupSettings->attackScale);
        decay *= finiteOrZero(groupSettings->decayScale);
        release *= finiteOrZero(groupSettings->releaseScale);
        // The sustain scale moves the sustain level by 30 dB per unit away from 1: 0.5 gives -15
        // dB, and 2 gives +30 dB before the 0 dB cap below.
        sustainOffset = (finiteOrZero(groupSettings->sustainScale) - 1.0f) * 30.0f;
        groupGain = SettingsBounds::groupGainDb(groupSettings->gain);
        pan += finiteOrZero(groupSettings->pan);
    }

    float sustain = finiteOrZero(zone.sustain) + sustainOffset;
    if (sustain > 0.0f)
        sustain = 0.0f;
    // A sustain below full with no decay time gets 1 ms, so the level still falls to it. A release
    // of 0 becomes 1 ms except in play mode 1.
    if (sustain < 0.0f && decay == 0.0f)
        decay = 1.0f;
    if (release <= 0.0f && zone.playMode != 1)
        release = 1.0f;

    Coefficients c;
    // A zero attack means an instant attack (coefficient 1), while zero decay or release times
    // give coefficients of 0.
    c.attack = attack > 0.0f ? timeCoefficient(attack, rate) : 1.0f;
    c.decay = decay > 0.0f ? timeCoefficient(decay, rate) : 0.0f;
    c.release = release > 0.0f ? timeCoefficient(release, rate) : 0.0f;
    // Decibels to a factor: a sustain of -6 dB gives about 0.501.
    c.sustainLevel = powf(10.0f, sustain / 20.0f);
    // With a group, a group gain at or below -30 dB mutes the zone outright.
    if (groupSettings != nullptr && groupGain <= -30.0f)
        c.gain = 0.0f;
    else
        c.gain = powf(10.0f, (zoneGain + groupGain) / 20.0f);
    // As the master gain: below -120 dB is silence (never a subnormal gain
    // that would slow every frame down without being heard).
    if (!(c.gain >= 1.0e-6f))
        c.gain = 0.0f;
    // Zone and group pan are added, then clamped: 0.7 + 0.5 plays as 1.
    pan = std::max(-1.0f, std::min(1.0f, pan));
    MInstrument::computePanGains(pan, c.leftPanGain, c.rightPanGain);
    return c;
}

void MZone::getFrame(int64_t index, float& left, float& right) const
{
    if (framesHeld <= 0)
    {
        left = right = 0.0f;
        return;
    }
    if (plan.streaming)
    {
        // Streaming: index is a place in the preloaded first block, clamped to 0..b-1 and laid out
        // as preloadShape and readBlockLooped lay it.
        index = std::max<int64_t>(0, std::min<int64_t>(index, plan.blockFrames - 1));
        const PreloadShape& shape = preloaded;
        // The sample frame at this place of the block, and where it lies in a
        // crossfaded tail (count frames long; -1 outside one).
        int64_t frame = shape.start + index;
        int64_t count = 0;
        int64_t inTail = -1;
        if (shape.wrapped && shape.crossfade)
        {
            if (index < shape.first)
            {
                count = std::min(shape.first, shape.crossfadeLength);
                // In the piece before the loop end, the tail is its last count frames. With first
                // 100 and a 4800-frame crossfade, count is 100, so every index there is in the
                // tail, and index 0 gives the source a weight of 0.
                inTail = index - (shape.first - count);
            }
            else
            {
                const int64_t j = index - shape.first;
                const int64_t within = j % shape.loopLength;
                frame = shape.loopStart + within;
                // Each whole pass ends in a tail, while the final partial pass does not, as
                // readBlockLooped fades only the whole passes.
                if (j / shape.loopLength < shape.passes)
                {
                    count = std::min(shape.loopLength, shape.crossfadeLength);
                    inTail = within - (shape.loopLength - count);
                }
            }
        }
        else if (shape.wrapped && index >= shape.first)
            frame = shape.loopStart + (index - shape.first) % shape.loopLength;

        float values[2] = {0.0f, 0.0f};
        // Only the first two channels are read; open accepts no other channel counts.
        for (int32_t ch = 0; ch < channels && ch < 2; ++ch)
        {
            float v = heldPreloadValue(frame, ch);
            if (inTail >= 0)
            {
                // crossfadeLoopTail's formulas, value by value.
                const float c = static_cast<float>(inTail) / static_cast<float>(count);
                // The tail uses the last count frames of the source, so its final frame meets the
                // frame just before the loop start.
                const int64_t k = shape.crossfadeLength - count + inTail;
                const float source =
                    crossfadeSource != nullptr ? crossfadeSource[static_cast<size_t>(k * channels + ch)] : 0.0f;
                // The 16-bit path truncates and clamps as crossfadeLoopTail does, so the value
                // equals the one a streamed block would hold.
                if (plan.store16Bit)
                    v = static_cast<float>(toShort(source * 32768.0f * c + std::trunc((1.0f - c) * v)));
                else
                    v = (1.0f - c) * v + c * source;
            }
            values[ch] = plan.store16Bit ? v * (1.0f / 32768.0f) : v;
        }
        left = values[0];
        right = mono ? left : values[1];
        return;
    }
    // Whole-sample data: the index is clamped to the held frames, so reads past either end repeat
    // the edge frame.
    if (index < 0)
        index = 0;
    else if (index >= framesHeld)
        index = framesHeld - 1;
    const size_t i = static_cast<size_t>(index) * static_cast<size_t>(channels);
    if (shortData != nullptr)
    {
        left = static_cast<float>(shortData[i]) * (1.0f / 32768.0f);
        right = mono ? left : static_cast<float>(shortData[i + 1]) * (1.0f / 32768.0f);
    }
    else
    {
        left = floatData[i];
        right = mono ? left : floatData[i + 1];
    }
}

int64_t MZone::readFrames(void* destination, int64_t frames, int64_t destinationOffset)
{
    if (soundFile == nullptr || destination == nullptr || frames <= 0)
        return 0;
    // destinationOffset counts frames: an offset of 100 in a stereo buffer skips 200 values.
    const size_t skip = static_cast<size_t>(destinationOffset) * static_cast<size_t>(channels);
    if (plan.store16Bit)
        return soundFile->readShort(static_cast<int16_t*>(destination) + skip, frames);
    return soundFile->readFloat(static_cast<float*>(destination) + skip, frames);
}

int64_t MZone::readAt(int64_t frame, void* destination, int64_t frames, int64_t destinationOffset)
{
    soundFile->seek(frame);
    return readFrames(destination, frames, destinationOffset);
}

void MZone::crossfadeLoopTail(void* destination, int64_t firstFrame, int64_t count)
{
    if (destination == nullptr || count <= 0 || channels <= 0)
        return;
    const int64_t x = getCrossfadeLength();
    // count is capped at the crossfade length. The weight rises from 0 at the tail's first frame
    // to (count - 1)/count at its last, so 100 frames end at 0.99, paired with source frame x - 1.
    count = std::min(count, x);
    const float* source = crossfadeSource.get();
    const float countF = static_cast<float>(count);
    for (int64_t i = 0; i < count; ++i)
    {
        const float c = static_cast<float>(i) / countF;
        const int64_t k = x - count + i;
        for (int32_t ch = 0; ch < channels; ++ch)
        {
            const size_t at = static_cast<size_t>((firstFrame + i) * channels + ch);
            const float s = source != nullptr ? source[k * channels + ch] : 0.0f;
            if (plan.store16Bit)
            {
                int16_t* block = static_cast<int16_t*>(destination);
                const float v = static_cast<float>(block[at]);
                // The held 16-bit value is weighted and truncated apart from the source, which is
                // float and is scaled to the 16-bit range.
                const float w = std::trunc((1.0f - c) * v);
                block[at] = toShort(s * 32768.0f * c + w);
            }
            else
            {
                float* block = static_cast<float*>(destination);
                block[at] = (1.0f - c) * block[at] + c * s;
            }
        }
    }
}

int64_t MZone::readBlockLooped(int64_t p, void* destination)
{
    // Returns the position the next block starts from; with nothing to read, p comes back
    // unchanged.
    if (soundFile == nullptr || destination == nullptr)
        return p;
    const int64_t b = plan.blockFrames;
    const int64_t loopStart = settings.loopStart;
    const int64_t loopEnd = settings.loopEnd;
    // A loop whose end is not after its start plays as no loop.
    const bool looping = settings.playMode == 2 && loopStart >= 0 && loopEnd > loopStart;
    if (p < 0)
        p = 0;

    // The file is reopened for every block and closed at the end, so nothing stays open between
    // block reads.
    soundFile->reopen();
    int64_t next = p;
    // A position past the loop end is brought into the loop first. One at
    // the loop end stays there: its block starts with a whole, crossfaded
    // pass (the block before it ended exactly at the loop end).
    if (looping && p > loopEnd)
        p = loopStart + (p - loopEnd) % (loopEnd - loopStart);

    // Example: with b 200, p 900 and loop 100..1000, frames 900..999 fill 0..99 and there is no
    // whole pass. The remainder 100..199 fills 100..199, and the next block starts at 200.
    if (looping && b > loopEnd - p)
    {
        const bool crossfade = isCrossfadeOn();
        const int64_t x = getCrossfadeLength();
        const int64_t loopLength = loopEnd - loopStart;
        const int64_t first = loopEnd - p;
        const int64_t rest = b - first;
        const int64_t passes = rest / loopLength;
        const int64_t remainder = rest % loopLength;

        readAt(p, destination, first, 0);
        if (crossfade)
        {
            // The tail fades the last x frames before the loop end, or all of them when fewer than
            // x precede it in this block.
            if (first >= x)
                crossfadeLoopTail(destination, first - x, x);
            else
                crossfadeLoopTail(destination, 0, first);
        }

        // Every whole pass reads and fades the same frames; once one pass came
        // back complete, the others are copies of it.
        const size_t valueBytes = plan.store16Bit ? sizeof(int16_t) : sizeof(float);
        const size_t frameBytes = valueBytes * static_cast<size_t>(channels);
        int64_t offset = first;
        int64_t completePass = -1;
        for (int64_t pass = 0; pass < passes; ++pass, offset += loopLength)
        {
            char* block = static_cast<char*>(destination);
            if (completePass >= 0)
            {
                std::memcpy(block + static_cast<size_t>(offset) * frameBytes,
                            block + static_cast<size_t>(completePass) * frameBytes,
                            static_cast<size_t>(loopLength) * frameBytes);
                continue;
            }
            const int64_t got = readAt(loopStart, destination, loopLength, offset);
            if (crossfade)
            {
                if (loopLength >= x)
                    crossfadeLoopTail(destination, offset + loopLength - x, x);
                else
                    crossfadeLoopTail(destination, offset, loopLength);
            }
            // Only a pass read in full is copied; after a short read the next pass reads from the
            // file again.
            if (got == loopLength)
                completePass = offset;
        }

        // The seek puts the file at the loop start for the remainder; with no remainder, the next
        // block starts there.
        soundFile->seek(loopStart);
        next = loopStart;
        if (remainder > 0)
            next = loopStart + readFrames(destination, remainder, first + passes * loopLength);
    }
    else
    {
        // Without a loop end inside the block, the position advances by what was read, so a read
        // cut short at the sample's end advances less.
        next = p + readAt(p, destination, b, 0);
    }

    soundFile->close();
    return next;
}
