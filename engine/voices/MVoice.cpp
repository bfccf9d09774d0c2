#include "voices/MVoice.h"
#include "dsp/EngineTables.h"
#include "records/InstrumentSettings.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "files/MSoundFile.h"
#include "model/MZone.h"
#include "voices/RenderSegment.h"
#include "records/SettingsBounds.h"
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
// Velocity curves indexed by velocity 0..127. Concave in units of 1/300.
constexpr int concaveCurve[128] = {
    3,   7,   14,  20,  27,  33,  39,  45,  51,  56,  61,  67,  72,  77,  81,  86,  91,  95,  100, 104, 108, 112,
    116, 120, 124, 127, 131, 134, 138, 141, 145, 148, 151, 154, 157, 160, 163, 166, 169, 171, 174, 177, 179, 182,
    184, 187, 189, 192, 194, 196, 198, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 222, 224, 226, 228,
    230, 231, 233, 235, 236, 238, 239, 241, 242, 244, 245, 247, 248, 250, 251, 252, 254, 255, 256, 258, 259, 260,
    262, 263, 264, 265, 266, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 279, 280, 281, 282, 283, 284, 285,
    285, 286, 287, 288, 289, 290, 291, 292, 293, 294, 294, 295, 296, 297, 298, 299, 299, 300};

constexpr float convexCurve[128] = {
    0.000000f, 0.000122f, 0.000275f, 0.000488f, 0.000763f, 0.001099f, 0.001496f, 0.001955f, 0.002475f, 0.003056f,
    0.003699f, 0.004404f, 0.005171f, 0.005999f, 0.006890f, 0.007843f, 0.008859f, 0.009937f, 0.011078f, 0.012282f,
    0.013550f, 0.014881f, 0.016276f, 0.017735f, 0.019259f, 0.020847f, 0.022500f, 0.024219f, 0.026003f, 0.027854f,
    0.029771f, 0.031754f, 0.033805f, 0.035924f, 0.038110f, 0.040365f, 0.042690f, 0.045084f, 0.047548f, 0.050082f,
    0.052688f, 0.055366f, 0.058116f, 0.060939f, 0.063836f, 0.066807f, 0.069853f, 0.072975f, 0.076174f, 0.079450f,
    0.082805f, 0.086238f, 0.089752f, 0.093346f, 0.097022f, 0.100782f, 0.104625f, 0.108553f, 0.112567f, 0.116669f,
    0.120859f, 0.125140f, 0.129511f, 0.133975f, 0.138532f, 0.143186f, 0.147936f, 0.152785f, 0.157734f, 0.162786f,
    0.167941f, 0.173203f, 0.178572f, 0.184052f, 0.189644f, 0.195350f, 0.201174f, 0.207118f, 0.213184f, 0.219375f,
    0.225695f, 0.232146f, 0.238732f, 0.245456f, 0.252323f, 0.259335f, 0.266498f, 0.273816f, 0.281292f, 0.288934f,
    0.296745f, 0.304731f, 0.312900f, 0.321256f, 0.329808f, 0.338562f, 0.347528f, 0.356713f, 0.366127f, 0.375782f,
    0.385687f, 0.395856f, 0.406301f, 0.417039f, 0.428084f, 0.439457f, 0.451175f, 0.463264f, 0.475747f, 0.488654f,
    0.502018f, 0.515877f, 0.530274f, 0.545262f, 0.560899f, 0.577258f, 0.594427f, 0.612513f, 0.631651f, 0.652015f,
    0.673834f, 0.697423f, 0.723235f, 0.751961f, 0.784766f, 0.823915f, 0.875244f, 1.000000f};

// Values a voice reads from its engine; a voice without an engine (tools,
// tests) plays as in a fresh engine at 44.1 kHz from memory.
const InstrumentSettings& settingsOf(const MInstrument* instrument)
{
    if (instrument != nullptr)
        return instrument->getSettings();
    static const InstrumentSettings fresh = [] {
        InstrumentSettings s;
        std::memset(&s, 0, sizeof s);
        s.streamBufferFrames = 44100;
        s.store16Bit = 1;
        s.interpolation = 2;
        s.lfoTarget = 1;
        s.velocityLowDb = -48;
        return s;
    }();
    return fresh;
}

inline void moveToward(double& current, float target)
{
    const double t = target;
    if (std::fabs(current - t) < static_cast<double>(0.01f))
        current = t;
    else if (current < t)
        current += 0.01;
    else
        current -= 0.01;
}
} // namespace

MVoice::MVoice(MInstrument* owner) : instrument(owner) {}

MVoice::~MVoice() = default;

float MVoice::velocityCurveValue(int32_t curveSetting, int32_t velocity)
{
    if (velocity < 0)
        velocity = 0;
    else if (velocity > 127)
        velocity = 127;
    switch (curveSetting)
    {
        case 0: return static_cast<float>(concaveCurve[velocity]) / 300.0f;
        case 2: return static_cast<float>(velocity) / 127.0f;
        default: return convexCurve[velocity];
    }
}

bool MVoice::start(MZone* newZone, uint8_t newNote, uint8_t velocity, uint8_t newChannel)
{
    if (newZone == nullptr)
        return false;
    if (stealPending)
    {
        queuedZone = newZone;
        queuedNote = newNote;
        queuedVelocity = velocity;
        queuedChannel = newChannel;
        return false;
    }

    const InstrumentSettings& s = settingsOf(instrument);
    const float engineRate = MInstrument::sampleRateOf(instrument);
    const bool legato = playing;
    carriedLeft = carriedRight = 0.0f;

    if (!legato)
    {
        const MSoundFile* file = newZone->getSoundFile();
        // A zone without a playable sample never reaches the voice.
        if (file == nullptr || file->getSampleRate() <= 0 || newZone->getFramesHeld() <= 0)
            return false;

        zone = newZone;
        mono = zone->isMono();
        // A voice of this type plays from memory whatever the settings say;
        // the streaming voice decides for itself after this start.
        streaming = false;
        store16Bit = s.store16Bit != 0;
        blockFrames = s.streamBufferFrames;
        interpolation = s.interpolation;

        const ZoneSettings& z = zone->getSettings();
        position = static_cast<double>(z.start);
        const double rate = static_cast<double>(file->getSampleRate()) / static_cast<double>(engineRate);

        envelopeLevel = 0.0f;
        fastReleasing = false;
        increment = 1.0;
        releasing = false;
        attackPhase = true;
        note = baseNote = newNote;
        glideCurrent = 1.0f;

        const float low = static_cast<float>(s.velocityLowDb);
        const float high = static_cast<float>(s.velocityHighDb);
        const float d = low + velocityCurveValue(s.velocityCurve, velocity) * std::fabs(low + high);
        velocityGain = decibelsToGain(d);

        currentLeftGain = zone->getLeftPanGain() * zone->getGain() * velocityGain;
        currentRightGain = zone->getRightPanGain() * zone->getGain() * velocityGain;

        const MGroup* group = zone->getGroup();
        // A tuning beyond its range plays as none (a file's, not a control's).
        const float tune = group != nullptr ? SettingsBounds::groupTune(group->settings.tune) : 0.0f;
        float semitones = (tune * 100.0f + SettingsBounds::fineTune(z.fineTune)) / 100.0f;
        if (z.fixedPitch == 0)
            semitones += static_cast<float>(static_cast<int64_t>(newNote) - static_cast<int64_t>(z.rootNote));
        baseRatio = static_cast<double>(semitonesToRatio(semitones)) * rate;

        if (z.ignoreVelocity != 0)
            velocityGain = 1.0f;
    }

    // Glide, for a fresh start and a legato restart alike.
    glideTime = s.playMode != 0 ? s.glideTime : 0.0f;
    if (legato)
    {
        glideTarget = semitonesToRatio(static_cast<float>(static_cast<int32_t>(newNote) - baseNote));
        note = newNote;
    }
    else
    {
        const int32_t lastNote = instrument != nullptr ? instrument->getLastNote() : 60;
        glideCurrent = semitonesToRatio(static_cast<float>(static_cast<int64_t>(lastNote) - newNote));
        glideTarget = 1.0f;
    }
    if (glideTime > 0.0f)
        glideStep = (glideTarget - glideCurrent) / (glideTime * engineRate / 1000.0f);
    else
        glideCurrent = glideTarget;
    if (s.playMode == 0)
        glideCurrent = glideTarget = 1.0f;
    updatePitch();

    channel = newChannel;
    playing = true;
    releasing = false;
    attackPhase = true;
    held = false;
    return true;
}

void MVoice::updatePitch()
{
    float r = 1.0f;
    float lfoOffset = 0.0f;
    int32_t lfoTarget = 0;
    if (segment != nullptr)
    {
        lfoTarget = segment->lfoTarget;
        r = segment->bendRatio[segmentFrame];
        lfoOffset = segment->lfoPitchOffset[segmentFrame];
    }
    else
    {
        lfoTarget = settingsOf(instrument).lfoTarget;
        if (instrument != nullptr)
        {
            r = instrument->getPitchRatio();
            lfoOffset = instrument->getLfoPitchOffset();
        }
    }
    r = r * glideCurrent;
    if (lfoTarget == 1)
        r = r * semitonesToRatio(lfoOffset);
    increment = static_cast<double>(static_cast<float>(baseRatio) * r);
}

bool MVoice::render(float& left, float& right)
{
    return renderFrame(left, right);
}

bool MVoice::renderFrame(float& left, float& right)
{
    if (!playing)
        return false;

    left = right = 0.0f;
    readInterpolated(static_cast<double>(static_cast<float>(position)), left, right);
    updateEnvelope();
    left *= envelopeLevel;
    right *= envelopeLevel;

    const float targetLeft = zone->getGain() * zone->getLeftPanGain() * velocityGain;
    const float targetRight = zone->getGain() * zone->getRightPanGain() * velocityGain;
    moveToward(currentLeftGain, targetLeft);
    moveToward(currentRightGain, targetRight);
    left = static_cast<float>(left * currentLeftGain);
    right = static_cast<float>(right * currentRightGain);

    if (glideTime > 0.0f)
    {
        if (std::fabs(glideStep) > std::fabs(glideTarget - glideCurrent))
            glideCurrent = glideTarget;
        else
            glideCurrent += glideStep;
        updatePitch();
    }
    else if (segment != nullptr)
    {
        if (segment->bendGliding[segmentFrame] || segment->lfoDepth > 0.0f)
            updatePitch();
    }
    else if (instrument != nullptr && (instrument->isPitchGliding() || instrument->getSettings().lfoDepth > 0.0f))
    {
        updatePitch();
    }

    // A pitch that is not a finite number (hostile tuning values) ends the note.
    if (!std::isfinite(increment))
    {
        stop();
        return playing;
    }

    const ZoneSettings& z = zone->getSettings();
    double p = position + increment;
    if (z.playMode == 2 && p >= static_cast<double>(z.loopEnd) && z.loopEnd > z.loopStart)
    {
        // One subtraction for ordinary loops; the remainder keeps a loop
        // shorter than the increment inside the loop as well.
        const double loopLength = static_cast<double>(z.loopEnd - z.loopStart);
        p = static_cast<double>(z.loopStart) + std::fmod(p - static_cast<double>(z.loopEnd), loopLength);
    }
    position = p;

    if (position >= static_cast<double>(z.end))
        stop();
    return playing;
}

void MVoice::renderSegment(const RenderSegment& run)
{
    segment = &run;
    int32_t frame = 0;
    while (frame < run.frames && playing)
    {
        if (canRenderRun())
        {
            frame = renderRun(run, frame);
            continue;
        }
        if (streaming)
        {
            const int32_t rendered = renderStreamedRun(run, frame);
            if (rendered > 0)
            {
                frame += rendered;
                continue;
            }
        }
        segmentFrame = frame;
        float left = 0.0f, right = 0.0f;
        if (renderFrame(left, right))
            mixFrame(run, frame, left, right);
        ++frame;
    }
    segment = nullptr;
}

void MVoice::mixFrame(const RenderSegment& run, int32_t frame, float left, float right) const
{
    const size_t at = static_cast<size_t>(run.offset + frame);
    const float l = left * run.masterGain[frame] * run.panLeft[frame];
    const float r = right * run.masterGain[frame] * run.panRight[frame];
    run.outputs[0][at] += l;
    run.outputs[1][at] += r;
    const MGroup* group = zone != nullptr ? zone->getGroup() : nullptr;
    if (group == nullptr)
        return;
    const int32_t bus = group->settings.outputBus;
    if (bus < 1 || bus > 15)
        return;
    const int32_t b = 2 * bus;
    if (b + 1 < run.numChannels && run.outputs[b] != nullptr && run.outputs[b + 1] != nullptr)
    {
        run.outputs[b][at] += l;
        run.outputs[b + 1][at] += r;
        run.soundingPairs |= uint32_t(1) << bus;
    }
}

void MVoice::busOutputs(const RenderSegment& run, float*& left, float*& right) const
{
    const MGroup* group = zone->getGroup();
    if (group == nullptr)
        return;
    const int32_t bus = group->settings.outputBus;
    const int32_t b = 2 * bus;
    if (bus >= 1 && bus <= 15 && b + 1 < run.numChannels && run.outputs[b] != nullptr
        && run.outputs[b + 1] != nullptr)
    {
        left = run.outputs[b] + run.offset;
        right = run.outputs[b + 1] + run.offset;
        run.soundingPairs |= uint32_t(1) << bus;
    }
}

bool MVoice::canRenderRun() const
{
    if (!playing || streaming || stealPending || zone == nullptr)
        return false;
    if (interpolation < interpolationLinear || interpolation > interpolationOptimal)
        return false;
    // A streaming zone's preload is read through MZone::getFrame, which
    // unfolds its loop passes.
    if (zone->getFramesHeld() <= 0 || zone->isStreaming())
        return false;
    const int32_t channels = zone->getNumChannels();
    if (channels != 1 && channels != 2)
        return false;
    if (channels == 1 && !zone->isMono())
        return false;
    return zone->getShortData() != nullptr || zone->getFloatData() != nullptr;
}

int32_t MVoice::renderRun(const RenderSegment& run, int32_t from)
{
    const bool isShort = zone->getShortData() != nullptr;
    const bool twoChannels = zone->getNumChannels() == 2;
    const bool zoneMono = zone->isMono();
#define PARNAVEL_RUN(mode)                                                                          \
    if (isShort)                                                                                    \
    {                                                                                               \
        if (!twoChannels)                                                                           \
            return renderRunOf<mode, true, 1, true>(run, from);                                     \
        return zoneMono ? renderRunOf<mode, true, 2, true>(run, from)                               \
                        : renderRunOf<mode, true, 2, false>(run, from);                             \
    }                                                                                               \
    if (!twoChannels)                                                                               \
        return renderRunOf<mode, false, 1, true>(run, from);                                        \
    return zoneMono ? renderRunOf<mode, false, 2, true>(run, from) : renderRunOf<mode, false, 2, false>(run, from);
    switch (interpolation)
    {
        case interpolationLinear: PARNAVEL_RUN(interpolationLinear)
        case interpolationCubic: PARNAVEL_RUN(interpolationCubic)
        default: PARNAVEL_RUN(interpolationOptimal)
    }
#undef PARNAVEL_RUN
}

namespace
{
// Lanes of values (GCC's vector extensions, which clang shares): a steady
// stretch's frames go through the same source four at a time on the x86-64
// baseline (SSE2) and eight at a time where the processor has AVX2. Every
// operator acts lane by lane as the scalar operation does (no fused or
// reordered arithmetic: -ffp-contract=off, and AVX2 brings no FMA), so each
// lane holds the bits of the frame-by-frame path whatever the width.
template <int32_t N>
struct Lanes
{
    typedef float Float __attribute__((vector_size(4 * N)));
    typedef int32_t Int __attribute__((vector_size(4 * N)));
    typedef uint32_t Unsigned __attribute__((vector_size(4 * N)));
    // As wide, in int16 values (twice as many) and in 64-bit words.
    typedef int16_t Int16 __attribute__((vector_size(4 * N)));
    typedef uint64_t Quad __attribute__((vector_size(4 * N)));
    // Half as many lanes, of floats and of doubles.
    typedef float HalfFloat __attribute__((vector_size(2 * N)));
    typedef double HalfDouble __attribute__((vector_size(4 * N)));
};
typedef int16_t Short8 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));
// The stored values: int16 or float.
template <bool Short>
using ValueOf = typename std::conditional<Short, int16_t, float>::type;

// The eight-lane forms are only ever inlined into the AVX2 functions below,
// so no value of them crosses a call: GCC's note on their calling convention
// (given where the templates are instantiated, the end of this file) does not
// concern them.
#pragma GCC diagnostic ignored "-Wpsabi"
#define PARNAVEL_LANES inline __attribute__((always_inline))

template <typename V>
PARNAVEL_LANES V loadLanes(const void* from)
{
    V v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

template <typename V>
PARNAVEL_LANES void storeLanes(void* to, V v)
{
    std::memcpy(to, &v, sizeof v);
}

template <typename V>
PARNAVEL_LANES V splatLanes(float value)
{
    V v;
    for (size_t j = 0; j < sizeof v / sizeof value; ++j)
        v[j] = value;
    return v;
}

// The one definition of each mode's arithmetic, on one value (T float) or on
// lanes: MVoice::interpolate4 chooses among these at run time, the run loops
// at compile time.
template <int32_t Mode, typename T>
PARNAVEL_LANES T interpolateAs(T x, T y0, T y1, T y2, T y3)
{
    if (Mode == MVoice::interpolationLinear)
        return y1 + (y2 - y1) * x;
    if (Mode == MVoice::interpolationCubic)
        return ((0.5f * (3.0f * (y1 - y2) - y0 + y3) * x + (y0 + 2.0f * y2 - 0.5f * (5.0f * y1 + y3))) * x
                + 0.5f * (y2 - y0))
                   * x
               + y1;
    const T z = x - 0.5f;
    const T even1 = y1 + y2, odd1 = y2 - y1;
    const T even2 = y0 + y3, odd2 = y3 - y0;
    const T c0 = even1 * 0.45868972f + even2 * 0.04131402f;
    const T c1 = odd1 * 0.48068026f + odd2 * 0.17577925f;
    const T c2 = even1 * -0.246185f + even2 * 0.24614027f;
    const T c3 = odd1 * -0.36030924f + odd2 * 0.10174986f;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

// A steady stretch's walk over positions whose sums are all exact: position k
// is start + k x increment, read at its float position as renderFrame reads
// it. Per frame, the index of the read's frame in the data (the offset added,
// times the stride) and the fraction. The positions lie below 2^31, so the
// float positions truncate to int32, and their whole part and fraction are
// exact in single precision as well (the fraction of a float is a float):
// the bits renderFrame's double subtraction gives. The indices are 32-bit and
// wrap: the caller keeps every read inside data of fewer than 2^30 frames,
// where the wrapped sums are the sums.
struct Walk
{
    double start;
    double increment;
    uint32_t offset;
    int32_t* index;
    float* fraction;
    int32_t count;
};

// N frames at a time; the number of frames walked.
template <int32_t N, int32_t Stride>
PARNAVEL_LANES int32_t walkLanes(const Walk& w)
{
    using D = typename Lanes<N>::HalfDouble;
    using H = typename Lanes<N>::HalfFloat;
    using F = typename Lanes<N>::Float;
    using I = typename Lanes<N>::Int;
    using U = typename Lanes<N>::Unsigned;
    // Locals: the stores below may not change them.
    const double start = w.start;
    const double increment = w.increment;
    const uint32_t offset = w.offset;
    int32_t* const index = w.index;
    float* const fraction = w.fraction;
    const int32_t count = w.count;
    // The counts of the first and the second half of the lanes.
    D counts0, counts1;
    if constexpr (N == 4)
    {
        counts0 = D { 0.0, 1.0 };
        counts1 = D { 2.0, 3.0 };
    }
    else
    {
        counts0 = D { 0.0, 1.0, 2.0, 3.0 };
        counts1 = D { 4.0, 5.0, 6.0, 7.0 };
    }
    int32_t k = 0;
    for (; k + N <= count; k += N)
    {
        const D positions0 = start + counts0 * increment;
        const D positions1 = start + counts1 * increment;
        counts0 = counts0 + static_cast<double>(N);
        counts1 = counts1 + static_cast<double>(N);
        const H at0 = __builtin_convertvector(positions0, H);
        const H at1 = __builtin_convertvector(positions1, H);
        F at;
        if constexpr (N == 4)
            at = __builtin_shufflevector(at0, at1, 0, 1, 2, 3);
        else
            at = __builtin_shufflevector(at0, at1, 0, 1, 2, 3, 4, 5, 6, 7);
        const I whole = __builtin_convertvector(at, I);
        storeLanes(fraction + k, at - __builtin_convertvector(whole, F));
        storeLanes(index + k, ((U) whole + offset) * static_cast<uint32_t>(Stride));
    }
    return k;
}

template <int32_t Stride>
int32_t walkBaseline(const Walk& w)
{
    return walkLanes<4, Stride>(w);
}

// A steady stretch's frames, read, interpolated, scaled and mixed: N at a
// time, the rest one by one, every frame with the operations of the
// frame-by-frame path in their order.
struct Stretch
{
    const int16_t* shortData;
    const float* floatData;
    const int32_t* index;    // per frame: the frame's first value in the data
    const float* fraction;   // per frame
    const float* envelope;   // per frame, unless the level is constant
    int32_t count;
    bool constantLevel;
    float level;
    // The voice's gains, floats (at their float targets).
    float gainLeft;
    float gainRight;
    float* mainLeft;         // from the stretch's first frame
    float* mainRight;
    float* busLeft;          // null without an auxiliary pair
    float* busRight;
};

// int16 values as the scalar reads give them: sign-extended (each value
// paired with itself in 32 bits, shifted down arithmetically), converted
// (exactly) and scaled by 2^-15. In each group of eight values, the first
// four, or with High the last four.
template <int32_t N, bool High>
PARNAVEL_LANES typename Lanes<N>::Float widenLanes(typename Lanes<N>::Int16 values)
{
    using I = typename Lanes<N>::Int;
    typename Lanes<N>::Int16 pairs;
    if constexpr (N == 4 && !High)
        pairs = __builtin_shufflevector(values, values, 0, 0, 1, 1, 2, 2, 3, 3);
    else if constexpr (N == 4)
        pairs = __builtin_shufflevector(values, values, 4, 4, 5, 5, 6, 6, 7, 7);
    else if constexpr (!High)
        pairs = __builtin_shufflevector(values, values, 0, 0, 1, 1, 2, 2, 3, 3, 8, 8, 9, 9, 10, 10, 11, 11);
    else
        pairs = __builtin_shufflevector(values, values, 4, 4, 5, 5, 6, 6, 7, 7, 12, 12, 13, 13, 14, 14, 15, 15);
    return __builtin_convertvector(((I) pairs) >> 16, typename Lanes<N>::Float) * (1.0f / 32768.0f);
}

// Four rows (one per frame, its four neighbouring values) turned into four
// columns (one per neighbour, a lane per frame), in each group of four lanes.
template <int32_t N>
PARNAVEL_LANES void transposeLanes(typename Lanes<N>::Float (&v)[4])
{
    using F = typename Lanes<N>::Float;
    if constexpr (N == 4)
    {
        const F t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
        const F t1 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
        const F t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
        const F t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
        v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        v[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        v[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
    else
    {
        const F t0 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
        const F t1 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
        const F t2 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
        const F t3 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
        v[0] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
        v[1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
        v[2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        v[3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    }
}

// Interleaved pairs (left, right, left, right) in lo and hi, in each group of
// four lanes, split into the left and the right values.
template <int32_t N>
PARNAVEL_LANES void splitLanes(typename Lanes<N>::Float lo, typename Lanes<N>::Float hi, typename Lanes<N>::Float& left,
                               typename Lanes<N>::Float& right)
{
    if constexpr (N == 4)
    {
        left = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
        right = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
    }
    else
    {
        left = __builtin_shufflevector(lo, hi, 0, 2, 8, 10, 4, 6, 12, 14);
        right = __builtin_shufflevector(lo, hi, 1, 3, 9, 11, 5, 7, 13, 15);
    }
}

// The four values around the reads of frames k .. k + N - 1 (from the frame
// before each), one column per neighbour: l[q] and r[q] hold neighbour q of
// every frame. With eight lanes, frames k + q and k + 4 + q share a row.
template <int32_t N, bool Short, int32_t Stride, bool Mono>
PARNAVEL_LANES void readLanes(const ValueOf<Short>* data, const int32_t* index, typename Lanes<N>::Float (&l)[4],
                              typename Lanes<N>::Float (&r)[4])
{
    using F = typename Lanes<N>::Float;
    using S = typename Lanes<N>::Int16;
    using Q = typename Lanes<N>::Quad;
    for (int32_t q = 0; q < 4; ++q)
    {
        const auto* const a = data + index[q] - Stride;
        const auto* const b = N == 8 ? data + index[4 + q] - Stride : a;
        // A row's int16 values, in the first half of each group of eight
        // (two channels: the whole group).
        S values {};
        if constexpr (Short && Stride == 1 && N == 4)
            values = (S) Q { loadLanes<uint64_t>(a), 0 };
        else if constexpr (Short && Stride == 1)
            values = (S) Q { loadLanes<uint64_t>(a), 0, loadLanes<uint64_t>(b), 0 };
        else if constexpr (Short && N == 4)
            values = loadLanes<S>(a);
        else if constexpr (Short)
            values = __builtin_shufflevector(loadLanes<Short8>(a), loadLanes<Short8>(b), 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                             9, 10, 11, 12, 13, 14, 15);
        if constexpr (Short && Stride == 1)
        {
            l[q] = widenLanes<N, false>(values);
        }
        else if constexpr (Stride == 1 && N == 4)
        {
            l[q] = loadLanes<F>(a);
        }
        else if constexpr (Stride == 1)
        {
            l[q] = __builtin_shufflevector(loadLanes<Float4>(a), loadLanes<Float4>(b), 0, 1, 2, 3, 4, 5, 6, 7);
        }
        else
        {
            // Two channels: the frame's first two pairs in lo, the last two
            // in hi.
            F lo, hi;
            if constexpr (Short)
            {
                lo = widenLanes<N, false>(values);
                hi = widenLanes<N, true>(values);
            }
            else if constexpr (N == 4)
            {
                lo = loadLanes<F>(a);
                hi = loadLanes<F>(a + 4);
            }
            else
            {
                lo = __builtin_shufflevector(loadLanes<Float4>(a), loadLanes<Float4>(b), 0, 1, 2, 3, 4, 5, 6, 7);
                hi = __builtin_shufflevector(loadLanes<Float4>(a + 4), loadLanes<Float4>(b + 4), 0, 1, 2, 3, 4, 5, 6,
                                             7);
            }
            splitLanes<N>(lo, hi, l[q], r[q]);
        }
    }
    transposeLanes<N>(l);
    if (!Mono)
        transposeLanes<N>(r);
}

// Frames from k on, N at a time while N are left; the next frame.
template <int32_t N, int32_t Mode, bool Short, int32_t Stride, bool Mono>
PARNAVEL_LANES int32_t mixLanes(const Stretch& s, const RenderSegment& run, int32_t frame, int32_t k)
{
    using F = typename Lanes<N>::Float;
    using I = typename Lanes<N>::Int;
    // Locals: the stores into the outputs may not change them.
    const ValueOf<Short>* data = nullptr;
    if constexpr (Short)
        data = s.shortData;
    else
        data = s.floatData;
    const int32_t* const index = s.index;
    const float* const fraction = s.fraction;
    const float* const envelope = s.envelope;
    const int32_t count = s.count;
    const bool constantLevel = s.constantLevel;
    const float gainLeft = s.gainLeft;
    const float gainRight = s.gainRight;
    float* const mainLeft = s.mainLeft + frame;
    float* const mainRight = s.mainRight + frame;
    float* const busLeft = s.busLeft != nullptr ? s.busLeft + frame : nullptr;
    float* const busRight = s.busRight != nullptr ? s.busRight + frame : nullptr;
    const float* const masterGain = run.masterGain + frame;
    const float* const panLeft = run.panLeft + frame;
    const float* const panRight = run.panRight + frame;
    const bool unitGainAndPan = run.unitGainAndPan;
    // float(double(v) x g) is v x g in single precision when g is a float:
    // the double product of two floats is exact, so both round the same
    // exact value once. The gains are floats here (at their float targets).
    // x 1 changes no value: a level of exactly 1 is skipped.
    const bool unitLevel = constantLevel && s.level == 1.0f;
    // A mono voice with equal gains on a run whose pan gains agree gives the
    // same value on both sides (x 1 for unit gains and pans changes nothing).
    const bool sameSides = Mono && gainLeft == gainRight && run.equalPans;
    const F zero = {};
    const F level = splatLanes<F>(s.level);
    for (; k + N <= count; k += N)
    {
        const F x = loadLanes<F>(fraction + k);
        // Frames at a whole position read the frame itself.
        const I exact = x == zero;
        F l[4], r[4];
        readLanes<N, Short, Stride, Mono>(data, index + k, l, r);
        F left = interpolateAs<Mode>(x, l[0], l[1], l[2], l[3]);
        left = exact ? l[1] : left;
        F right = left;
        if (!Mono)
        {
            right = interpolateAs<Mode>(x, r[0], r[1], r[2], r[3]);
            right = exact ? r[1] : right;
        }
        const F e = constantLevel ? level : loadLanes<F>(envelope + k);
        if (sameSides)
        {
            // Both sides would repeat the same operations on the same values.
            if (!unitLevel)
                left = left * e;
            left = left * gainLeft;
            if (!unitGainAndPan)
                left = left * loadLanes<F>(masterGain + k) * loadLanes<F>(panLeft + k);
            right = left;
        }
        else
        {
            if (!unitLevel)
            {
                left = left * e;
                right = right * e;
            }
            left = left * gainLeft;
            right = right * gainRight;
            if (!unitGainAndPan)
            {
                const F g = loadLanes<F>(masterGain + k);
                left = left * g * loadLanes<F>(panLeft + k);
                right = right * g * loadLanes<F>(panRight + k);
            }
        }
        storeLanes(mainLeft + k, loadLanes<F>(mainLeft + k) + left);
        storeLanes(mainRight + k, loadLanes<F>(mainRight + k) + right);
        if (busLeft != nullptr)
        {
            storeLanes(busLeft + k, loadLanes<F>(busLeft + k) + left);
            storeLanes(busRight + k, loadLanes<F>(busRight + k) + right);
        }
    }
    return k;
}

// Frames from k on, one by one.
template <int32_t Mode, bool Short, int32_t Stride, bool Mono>
PARNAVEL_LANES void mixOneByOne(const Stretch& s, const RenderSegment& run, int32_t frame, int32_t k)
{
    auto sampleAt = [&](size_t i) -> float {
        if (Short)
            return static_cast<float>(s.shortData[i]) * (1.0f / 32768.0f);
        return s.floatData[i];
    };
    for (; k < s.count; ++k)
    {
        const size_t i = static_cast<size_t>(s.index[k]);
        const float x = s.fraction[k];
        float left, right;
        if (x == 0.0f)
        {
            left = sampleAt(i);
            right = Mono ? left : sampleAt(i + 1);
        }
        else
        {
            left = interpolateAs<Mode>(x, sampleAt(i - Stride), sampleAt(i), sampleAt(i + Stride),
                                       sampleAt(i + 2 * Stride));
            right = Mono ? left
                         : interpolateAs<Mode>(x, sampleAt(i - Stride + 1), sampleAt(i + 1),
                                               sampleAt(i + Stride + 1), sampleAt(i + 2 * Stride + 1));
        }
        const float e = s.constantLevel ? s.level : s.envelope[k];
        left *= e;
        right *= e;
        left = static_cast<float>(left * static_cast<double>(s.gainLeft));
        right = static_cast<float>(right * static_cast<double>(s.gainRight));
        const int32_t at = frame + k;
        const float l = left * run.masterGain[at] * run.panLeft[at];
        const float r = right * run.masterGain[at] * run.panRight[at];
        s.mainLeft[at] += l;
        s.mainRight[at] += r;
        if (s.busLeft != nullptr)
        {
            s.busLeft[at] += l;
            s.busRight[at] += r;
        }
    }
}

template <int32_t Mode, bool Short, int32_t Stride, bool Mono>
void mixBaseline(const Stretch& s, const RenderSegment& run, int32_t frame)
{
    mixOneByOne<Mode, Short, Stride, Mono>(s, run, frame, mixLanes<4, Mode, Short, Stride, Mono>(s, run, frame, 0));
}

// The wider path, chosen at run time: the same sources compiled for AVX2,
// walking eight frames at a time, mixing eight, then four, then one by one.
#if defined(__x86_64__) || defined(__i386__)
#define PARNAVEL_WIDE __attribute__((target("avx2")))
bool processorHasWideLanes()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
#define PARNAVEL_WIDE
bool processorHasWideLanes()
{
    return false;
}
#endif

template <int32_t Stride>
PARNAVEL_WIDE int32_t walkWide(const Walk& w)
{
    return walkLanes<8, Stride>(w);
}

template <int32_t Mode, bool Short, int32_t Stride, bool Mono>
PARNAVEL_WIDE void mixWide(const Stretch& s, const RenderSegment& run, int32_t frame)
{
    int32_t k = mixLanes<8, Mode, Short, Stride, Mono>(s, run, frame, 0);
    k = mixLanes<4, Mode, Short, Stride, Mono>(s, run, frame, k);
    mixOneByOne<Mode, Short, Stride, Mono>(s, run, frame, k);
}

// Checked once, when the engine's code is loaded.
const bool wideLanesAvailable = processorHasWideLanes();
std::atomic<bool> wideLanesAllowed { true };

#undef PARNAVEL_WIDE
#undef PARNAVEL_LANES
} // namespace

// renderFrame for a voice playing from memory, with the reads of MZone::getFrame
// inlined and the mix of mixFrame, frame after frame: every operation and its
// order are those of the frame-by-frame path. The voice's changing state is
// kept in locals over the run (the output stores cannot alias it then) and
// written back before anything that reads it: a stop and the run's end.
template <int32_t Mode, bool Short, int32_t Stride, bool Mono>
int32_t MVoice::renderRunOf(const RenderSegment& run, int32_t from)
{
    const int16_t* const shortData = zone->getShortData();
    const float* const floatData = zone->getFloatData();
    const int64_t held = zone->getFramesHeld();
    const ZoneSettings& z = zone->getSettings();
    const bool looping = z.playMode == 2 && z.loopEnd > z.loopStart;
    const double loopStart = static_cast<double>(z.loopStart);
    const double loopEnd = static_cast<double>(z.loopEnd);
    const double loopLength = static_cast<double>(z.loopEnd - z.loopStart);
    const double end = static_cast<double>(z.end);
    const float targetLeft = zone->getGain() * zone->getLeftPanGain() * velocityGain;
    const float targetRight = zone->getGain() * zone->getRightPanGain() * velocityGain;
    const float attack = zone->getAttackCoefficient();
    const float decay = zone->getDecayCoefficient();
    const float sustainLevel = zone->getSustainLevel();
    const float zoneRelease = zone->getReleaseCoefficient();
    const bool voiceMono = mono;
    const bool gliding = glideTime > 0.0f;
    const float step = glideStep;
    const float glideEnd = glideTarget;
    const float base = static_cast<float>(baseRatio);
    const bool lfoOnPitch = run.lfoTarget == 1;
    const bool lfoMoves = run.lfoDepth > 0.0f;
    const bool inRelease = releasing;

    double pos = position;
    double inc = increment;
    float env = envelopeLevel;
    bool inAttack = attackPhase;
    bool fast = fastReleasing;
    double gainLeft = currentLeftGain;
    double gainRight = currentRightGain;
    float glide = glideCurrent;
    auto store = [&] {
        position = pos;
        increment = inc;
        envelopeLevel = env;
        attackPhase = inAttack;
        currentLeftGain = gainLeft;
        currentRightGain = gainRight;
        glideCurrent = glide;
    };

    float* const mainLeft = run.outputs[0] + run.offset;
    float* const mainRight = run.outputs[1] + run.offset;
    float* busLeft = nullptr;
    float* busRight = nullptr;
    busOutputs(run, busLeft, busRight);

    auto sampleAt = [&](size_t i) -> float {
        if (Short)
            return static_cast<float>(shortData[i]) * (1.0f / 32768.0f);
        return floatData[i];
    };
    auto read = [&](int64_t index, float& l, float& r) {
        if (index < 0)
            index = 0;
        else if (index >= held)
            index = held - 1;
        const size_t i = static_cast<size_t>(index) * static_cast<size_t>(Stride);
        l = sampleAt(i);
        r = Mono ? l : sampleAt(i + 1);
    };

    const int32_t frames = run.frames;
    for (int32_t frame = from; frame < frames; ++frame)
    {
        // Steady stretches (see renderStretchOf) through the shared loop; the
        // voice's state is written back before and taken up again after it.
        if (!gliding && !lfoMoves && voiceMono == Mono && std::isfinite(inc)
            && gainLeft == static_cast<double>(targetLeft) && gainRight == static_cast<double>(targetRight))
        {
            store();
            StretchSource source;
            source.shortData = shortData;
            source.floatData = floatData;
            source.stride = Stride;
            source.last = held;
            const int32_t n = renderStretchOf<Mode, Short, Stride, Mono>(run, frame, source);
            if (n > 0)
            {
                pos = position;
                env = envelopeLevel;
                inAttack = attackPhase;
                frame += n;
                if (frame >= frames)
                    break;
            }
        }
        // The interpolated read.
        float left = 0.0f, right = 0.0f;
        const double at = static_cast<double>(static_cast<float>(pos));
        // A playing voice's position lies in [0, end): the integer conversion
        // is the truncation there; trunc keeps anything else as it was.
        const double whole = at >= 0.0 && at < 4.0e15 ? static_cast<double>(static_cast<int64_t>(at)) : std::trunc(at);
        const int64_t i = static_cast<int64_t>(whole);
        const float f = static_cast<float>(at - whole);
        if (f == 0.0f)
        {
            read(i, left, right);
        }
        else
        {
            float l0 = 0.0f, r0 = 0.0f, l1, r1, l2, r2, l3, r3;
            if (i >= 1 && i + 2 < held)
            {
                const size_t k = static_cast<size_t>(i) * static_cast<size_t>(Stride);
                l0 = sampleAt(k - Stride);
                l1 = sampleAt(k);
                l2 = sampleAt(k + Stride);
                l3 = sampleAt(k + 2 * Stride);
                if (Mono)
                {
                    r0 = l0;
                    r1 = l1;
                    r2 = l2;
                    r3 = l3;
                }
                else
                {
                    r0 = sampleAt(k - Stride + 1);
                    r1 = sampleAt(k + 1);
                    r2 = sampleAt(k + Stride + 1);
                    r3 = sampleAt(k + 2 * Stride + 1);
                }
            }
            else
            {
                if (i - 1 >= 0)
                    read(i - 1, l0, r0);
                read(i, l1, r1);
                read(i + 1, l2, r2);
                read(i + 2, l3, r3);
            }
            left = interpolateAs<Mode>(f, l0, l1, l2, l3);
            right = voiceMono ? left : interpolateAs<Mode>(f, r0, r1, r2, r3);
        }

        // The envelope (updateEnvelope).
        if (inRelease)
        {
            if (zoneRelease == 0.0f)
                env = 0.0f;
            const float c = fast ? fastReleaseCoefficient : zoneRelease;
            env = env + (releaseTarget - env) * c;
            if (env <= 0.0f)
            {
                store();
                segmentFrame = frame;
                stop();
                fast = fastReleasing;
            }
        }
        else if (inAttack)
        {
            env = env + (attackTarget - env) * attack;
            if (env > 1.0f)
            {
                env = 1.0f;
                inAttack = false;
            }
        }
        else if (decay != 0.0f)
        {
            env = env + (sustainLevel - env) * decay;
        }
        left *= env;
        right *= env;

        moveToward(gainLeft, targetLeft);
        moveToward(gainRight, targetRight);
        left = static_cast<float>(left * gainLeft);
        right = static_cast<float>(right * gainRight);

        // Pitch (updatePitch with the frame's shared values).
        bool pitchChanges = false;
        if (gliding)
        {
            if (std::fabs(step) > std::fabs(glideEnd - glide))
                glide = glideEnd;
            else
                glide += step;
            pitchChanges = true;
        }
        else if (run.bendGliding[frame] || lfoMoves)
        {
            pitchChanges = true;
        }
        if (pitchChanges)
        {
            float r = run.bendRatio[frame] * glide;
            if (lfoOnPitch)
                r = r * semitonesToRatio(run.lfoPitchOffset[frame]);
            inc = static_cast<double>(base * r);
        }

        if (!std::isfinite(inc))
        {
            store();
            segmentFrame = frame;
            stop();
            return frame + 1;
        }

        double p = pos + inc;
        if (looping && p >= loopEnd)
            p = loopStart + std::fmod(p - loopEnd, loopLength);
        pos = p;
        if (pos >= end)
        {
            store();
            segmentFrame = frame;
            stop();
            return frame + 1;
        }
        if (!playing)
        {
            store();
            return frame + 1;
        }

        const float l = left * run.masterGain[frame] * run.panLeft[frame];
        const float r = right * run.masterGain[frame] * run.panRight[frame];
        mainLeft[frame] += l;
        mainRight[frame] += r;
        if (busLeft != nullptr)
        {
            busLeft[frame] += l;
            busRight[frame] += r;
        }
    }
    store();
    return frames;
}

int32_t MVoice::renderStreamedRun(const RenderSegment&, int32_t)
{
    return 0;
}

int32_t MVoice::renderStretch(const RenderSegment& run, int32_t from, StretchSource& source)
{
    const bool isShort = source.shortData != nullptr;
    if (!isShort && source.floatData == nullptr)
        return 0;
    if (source.stride != 1 && source.stride != 2)
        return 0;
    if (source.stride == 1 && !mono)
        return 0;
#define PARNAVEL_STRETCH(mode)                                                                                  \
    if (isShort)                                                                                               \
    {                                                                                                          \
        if (source.stride == 1)                                                                                \
            return renderStretchOf<mode, true, 1, true>(run, from, source);                                    \
        return mono ? renderStretchOf<mode, true, 2, true>(run, from, source)                                  \
                    : renderStretchOf<mode, true, 2, false>(run, from, source);                                \
    }                                                                                                          \
    if (source.stride == 1)                                                                                    \
        return renderStretchOf<mode, false, 1, true>(run, from, source);                                       \
    return mono ? renderStretchOf<mode, false, 2, true>(run, from, source)                                     \
                : renderStretchOf<mode, false, 2, false>(run, from, source);
    switch (interpolation)
    {
        case interpolationLinear: PARNAVEL_STRETCH(interpolationLinear)
        case interpolationCubic: PARNAVEL_STRETCH(interpolationCubic)
        case interpolationOptimal: PARNAVEL_STRETCH(interpolationOptimal)
        default: return 0;
    }
#undef PARNAVEL_STRETCH
}

// A steady stretch: the frames renderFrame would give one by one while
// nothing but the position and the envelope moves (no glide, no LFO, no bend
// gliding, gains at their targets, a finite increment), from `from` on until
// the run ends, a read would leave the source's frames, the voice would stop
// (end reached, release ended) or, on a stream, the segment's bookkeeping
// needs the frame path. A pass walks the positions (a lane per frame where
// every sum is exact and nothing can wrap or end, else one after another) and
// steps the envelope with the arithmetic of updateEnvelope; then the mix reads,
// interpolates, scales and mixes the frames, four or eight at a time
// (usesWideLanes). Every frame's operations and their order are those of the
// frame-by-frame path.
template <int32_t Mode, bool Short, int32_t Stride, bool Mono>
int32_t MVoice::renderStretchOf(const RenderSegment& run, int32_t from, StretchSource& source)
{
    if (zone == nullptr || glideTime > 0.0f || run.lfoDepth > 0.0f || mono != Mono || !std::isfinite(increment))
        return 0;
    // The reads' indices are kept in 32 bits: stretches read data of at most
    // 2^30 frames (a zone holding more, 2 GB of mono int16 values, plays
    // frame by frame).
    constexpr int64_t indexRange = int64_t(1) << 30;
    if (source.first < -indexRange || source.last > indexRange)
        return 0;
    const float targetLeft = zone->getGain() * zone->getLeftPanGain() * velocityGain;
    const float targetRight = zone->getGain() * zone->getRightPanGain() * velocityGain;
    if (currentLeftGain != static_cast<double>(targetLeft) || currentRightGain != static_cast<double>(targetRight))
        return 0;
    const ZoneSettings& z = zone->getSettings();
    const bool looping = z.playMode == 2 && z.loopEnd > z.loopStart;
    const double loopStart = static_cast<double>(z.loopStart);
    const double loopEnd = static_cast<double>(z.loopEnd);
    const double loopLength = static_cast<double>(z.loopEnd - z.loopStart);
    const double end = static_cast<double>(z.end);
    const float attack = zone->getAttackCoefficient();
    const float decay = zone->getDecayCoefficient();
    const float sustainLevel = zone->getSustainLevel();
    const float zoneRelease = zone->getReleaseCoefficient();
    const bool inRelease = releasing;
    const float releaseCoefficient = (stealPending || fastReleasing) ? fastReleaseCoefficient : zoneRelease;
    const double inc = increment;
    const int32_t frames = run.frames;

    // A level no step changes any more (no decay, or a decay that arrived)
    // stays as it is: the same step of the same values gives the same value.
    const float level0 = envelopeLevel;
    const bool constantLevel
        = !inRelease && !attackPhase && (decay == 0.0f || level0 + (sustainLevel - level0) * decay == level0);

    alignas(32) int32_t index[RenderSegment::maxFrames];
    alignas(32) float fraction[RenderSegment::maxFrames];
    alignas(32) float envelope[RenderSegment::maxFrames];
    const bool wide = usesWideLanes();

    int32_t n = 0;
    double walk = position;
    int64_t offset = source.offset;
    double unfolded = source.unfolded;
    double lastWhole = source.lastWhole;
    float level = level0;
    // The last read's position (streams: the stream position follows it).
    double lastAt = 0.0;

    // A quick walk without the checks, over the frames the positions should
    // need to reach the loop end or the end, then checked at its last frame:
    // positions and reads only grow along a walk with a positive increment,
    // so the last frame passing means all did. No loop wraps inside it, so a
    // stream's offset stays. A release (which may end on any frame) walks
    // frame by frame below.
    if (!run.anyBendGliding && inc > 0.0 && !inRelease)
    {
        const double limit = looping && loopEnd < end ? loopEnd : end;
        const double room = (limit - walk) / inc - 2.0;
        int32_t m = frames - from;
        if (!(room >= static_cast<double>(m)))
            m = room >= 1.0 ? static_cast<int32_t>(room) : 0;
        const double firstAt = static_cast<double>(static_cast<float>(walk));
        const bool fromHere = firstAt >= 0.0 && walk + static_cast<double>(m + 1) * inc < 2.0e9
                              && (!source.stream || std::trunc(firstAt) >= lastWhole)
                              && static_cast<int64_t>(firstAt) + offset - 1 >= source.first;
        // Each position is the last plus the increment. When every such sum
        // is exact, the k-th position is walk + k x inc exactly, and the
        // positions need not wait for each other: the increment is a float
        // (24 significant bits), so the sums stay exact while the positions
        // lie on the grid of its last bit and below 2^53 of those steps
        // (k x inc is exact as well, k being small).
        int exponent = 0;
        std::frexp(inc, &exponent);
        const double grid = std::ldexp(1.0, exponent - 24);
        const double steps = walk / grid;
        const bool exactSums = steps == std::trunc(steps) && (limit + inc) / grid < 9007199254740992.0;
        if (m > 0 && fromHere)
        {
            double w = walk;
            int32_t k = 0;
            if (exactSums)
            {
                // Lanes of positions at once (below 2^31, so they truncate
                // to int32).
                const Walk lanes { walk, inc, static_cast<uint32_t>(offset), index, fraction, m };
                k = wide ? walkWide<Stride>(lanes) : walkBaseline<Stride>(lanes);
                w = walk + static_cast<double>(k) * inc;
            }
            double at = 0.0;
            for (; k < m; ++k)
            {
                at = static_cast<double>(static_cast<float>(w));
                const int64_t i = static_cast<int64_t>(at);
                index[k] = static_cast<int32_t>((i + offset) * Stride);
                fraction[k] = static_cast<float>(at - static_cast<double>(i));
                w = w + inc;
            }
            // The last frame's read (a whole position plus its fraction).
            if (exactSums)
                at = static_cast<double>(static_cast<float>(walk + static_cast<double>(m - 1) * inc));
            if (static_cast<int64_t>(at) + offset + 2 < source.last && w < limit)
            {
                n = m;
                walk = w;
                lastAt = at;
                lastWhole = std::trunc(lastAt);
            }
        }
    }
    // Frame by frame: loop wraps, the stream's turns, a release.
    while (from + n < frames && !run.bendGliding[from + n])
    {
        const double at = static_cast<double>(static_cast<float>(walk));
        if (!(at >= 0.0 && at < 4.0e15))
            break;
        const double whole = static_cast<double>(static_cast<int64_t>(at));
        int64_t offsetHere = offset;
        double unfoldedHere = unfolded;
        if (source.stream && whole < lastWhole && looping)
        {
            // The read after a loop wrap: the stream moves on by the turns'
            // frames (MDSVoice::readInterpolated), which a block holds.
            if (!source.wrapsMove)
                break;
            double turns = std::round((lastWhole + inc - whole) / loopLength);
            if (!(turns >= 1.0))
                turns = 1.0;
            const double added = turns * loopLength;
            if (!(added < 1.0e12))
                break;
            unfoldedHere += added;
            offsetHere += static_cast<int64_t>(added);
        }
        const int64_t i = static_cast<int64_t>(whole) + offsetHere;
        if (i - 1 < source.first || i + 2 >= source.last)
            break;
        double p = walk + inc;
        if (looping && p >= loopEnd)
            p = loopStart + std::fmod(p - loopEnd, loopLength);
        if (p >= end)
            break;
        if (inRelease)
        {
            float l = level;
            if (zoneRelease == 0.0f)
                l = 0.0f;
            l = l + (releaseTarget - l) * releaseCoefficient;
            // The voice stops on this frame: the frame path ends it.
            if (l <= 0.0f)
                break;
            level = l;
            envelope[n] = l;
        }
        walk = p;
        offset = offsetHere;
        unfolded = unfoldedHere;
        lastWhole = whole;
        lastAt = at;
        index[n] = static_cast<int32_t>(i * Stride);
        fraction[n] = static_cast<float>(at - whole);
        ++n;
    }
    if (n == 0)
        return 0;

    // The envelope of an attack or a decay, frame by frame (updateEnvelope).
    bool inAttack = attackPhase;
    if (!constantLevel && !inRelease)
    {
        for (int32_t k = 0; k < n; ++k)
        {
            if (inAttack)
            {
                level = level + (attackTarget - level) * attack;
                if (level > 1.0f)
                {
                    level = 1.0f;
                    inAttack = false;
                }
            }
            else if (decay != 0.0f)
            {
                level = level + (sustainLevel - level) * decay;
            }
            envelope[k] = level;
        }
    }

    float* busLeft = nullptr;
    float* busRight = nullptr;
    busOutputs(run, busLeft, busRight);
    const Stretch stretch { source.shortData, source.floatData, index, fraction, envelope, n, constantLevel, level0,
                            targetLeft, targetRight, run.outputs[0] + run.offset, run.outputs[1] + run.offset,
                            busLeft, busRight };
    if (wide)
        mixWide<Mode, Short, Stride, Mono>(stretch, run, from);
    else
        mixBaseline<Mode, Short, Stride, Mono>(stretch, run, from);
    position = walk;
    envelopeLevel = level;
    attackPhase = inAttack;
    if (source.stream)
    {
        // The stream position of the last read, as readInterpolated gives it.
        const double lastWholeAt = std::trunc(lastAt);
        double streamFrames = unfolded + lastWholeAt - source.startFrame;
        if (!(streamFrames >= 0.0))
            streamFrames = 0.0;
        source.streamPosition = streamFrames + (lastAt - lastWholeAt);
        source.offset = offset;
        source.unfolded = unfolded;
        source.lastWhole = lastWhole;
    }
    return n;
}

void MVoice::allowWideLanes(bool allowed)
{
    wideLanesAllowed.store(allowed, std::memory_order_relaxed);
}

bool MVoice::usesWideLanes()
{
    return wideLanesAvailable && wideLanesAllowed.load(std::memory_order_relaxed);
}

MZone* MVoice::getZone() const
{
    return zone;
}

bool MVoice::isPlaying() const
{
    return playing;
}

bool MVoice::isReleasing() const
{
    return releasing;
}

void MVoice::release()
{
    if (playing)
        releasing = true;
}

void MVoice::fastRelease()
{
    if (playing)
    {
        releasing = true;
        fastReleasing = true;
    }
}

void MVoice::stop()
{
    playing = false;
    fastReleasing = false;
    if (stealPending)
    {
        stealPending = false;
        MZone* next = queuedZone;
        queuedZone = nullptr;
        if (next != nullptr)
            start(next, queuedNote, queuedVelocity, queuedChannel);
    }
}

void MVoice::steal()
{
    if (stealPending)
    {
        stop();
    }
    else
    {
        stealPending = true;
        release();
    }
}

void MVoice::clearQueuedNote()
{
    stealPending = false;
    queuedZone = nullptr;
}

uint8_t MVoice::getNote() const
{
    return note;
}

uint8_t MVoice::getChannel() const
{
    return channel;
}

double MVoice::getStartTime() const
{
    return startTime;
}

void MVoice::setStartTime(double milliseconds)
{
    startTime = milliseconds;
}

bool MVoice::isHeld() const
{
    return held;
}

void MVoice::setHeld(bool isHeldNow)
{
    held = isHeldNow;
}

bool MVoice::isQueuedNote(uint8_t queued, uint8_t queuedOn) const
{
    return stealPending && queuedNote == queued && (queuedChannel == queuedOn || queuedChannel == 0);
}

void MVoice::updateEnvelope()
{
    if (zone == nullptr)
        return;
    if (releasing)
    {
        const float zoneRelease = zone->getReleaseCoefficient();
        if (zoneRelease == 0.0f)
            envelopeLevel = 0.0f;
        const float c = (stealPending || fastReleasing) ? fastReleaseCoefficient : zoneRelease;
        envelopeLevel = envelopeLevel + (releaseTarget - envelopeLevel) * c;
        if (envelopeLevel <= 0.0f)
            stop();
    }
    else if (attackPhase)
    {
        envelopeLevel = envelopeLevel + (attackTarget - envelopeLevel) * zone->getAttackCoefficient();
        if (envelopeLevel > 1.0f)
        {
            envelopeLevel = 1.0f;
            attackPhase = false;
        }
    }
    else
    {
        const float decay = zone->getDecayCoefficient();
        if (decay != 0.0f)
            envelopeLevel = envelopeLevel + (zone->getSustainLevel() - envelopeLevel) * decay;
    }
}

void MVoice::readInterpolated(double at, float& left, float& right)
{
    const int64_t b = blockFrames > 0 ? blockFrames : 1;
    const double whole = std::trunc(at);
    // On the streaming path the position keeps growing with the note's
    // length and a hostile increment can take it past the int64 range: reduce
    // it inside the block before converting (the same index for every
    // position below 2^53).
    int64_t i = 0;
    if (!streaming)
        i = static_cast<int64_t>(whole);
    else if (std::isfinite(whole))
        i = static_cast<int64_t>(std::fmod(whole, static_cast<double>(b)));
    const float f = static_cast<float>(at - whole);

    if (f == 0.0f)
    {
        readFrame(i, left, right, false);
        return;
    }

    float l0 = 0.0f, r0 = 0.0f, l1, r1, l2, r2, l3, r3;
    if (streaming && i == 0)
    {
        l0 = carriedLeft;
        r0 = carriedRight;
    }
    else if (i - 1 >= 0)
    {
        readFrame(i - 1, l0, r0, false);
    }
    readFrame(i, l1, r1, false);
    if (streaming && i == b - 1)
    {
        readFrame(0, l2, r2, true);
        readFrame(1, l3, r3, true);
    }
    else if (streaming && i == b - 2)
    {
        readFrame(i + 1, l2, r2, false);
        readFrame(0, l3, r3, true);
    }
    else
    {
        readFrame(i + 1, l2, r2, false);
        readFrame(i + 2, l3, r3, false);
    }

    left = interpolate4(f, l0, l1, l2, l3, interpolation);
    right = mono ? left : interpolate4(f, r0, r1, r2, r3, interpolation);
}

void MVoice::readFrame(int64_t index, float& left, float& right, bool)
{
    if (zone == nullptr)
    {
        left = right = 0.0f;
        return;
    }
    zone->getFrame(index, left, right);
}

float MVoice::interpolate4(float x, float y0, float y1, float y2, float y3, int32_t mode)
{
    switch (mode)
    {
        case interpolationLinear: return interpolateAs<interpolationLinear>(x, y0, y1, y2, y3);
        case interpolationCubic: return interpolateAs<interpolationCubic>(x, y0, y1, y2, y3);
        case interpolationOptimal: return interpolateAs<interpolationOptimal>(x, y0, y1, y2, y3);
        default: return 0.0f;
    }
}
