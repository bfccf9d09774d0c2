#include "MVoice.h"
#include "EngineTables.h"
#include "InstrumentSettings.h"
#include "MGroup.h"
#include "MInstrument.h"
#include "files/MSoundFile.h"
#include "MZone.h"
#include "RenderSegment.h"
#include "SettingsBounds.h"
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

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
template <int32_t Mode>
inline float interpolateAs(float x, float y0, float y1, float y2, float y3)
{
    // The one definition of each mode's arithmetic: MVoice::interpolate4
    // chooses among these at run time, the run loops at compile time.
    if (Mode == MVoice::interpolationLinear)
        return y1 + (y2 - y1) * x;
    if (Mode == MVoice::interpolationCubic)
        return ((0.5f * (3.0f * (y1 - y2) - y0 + y3) * x + (y0 + 2.0f * y2 - 0.5f * (5.0f * y1 + y3))) * x
                + 0.5f * (y2 - y0))
                   * x
               + y1;
    const float z = x - 0.5f;
    const float even1 = y1 + y2, odd1 = y2 - y1;
    const float even2 = y0 + y3, odd2 = y3 - y0;
    const float c0 = even1 * 0.45868972f + even2 * 0.04131402f;
    const float c1 = odd1 * 0.48068026f + odd2 * 0.17577925f;
    const float c2 = even1 * -0.246185f + even2 * 0.24614027f;
    const float c3 = odd1 * -0.36030924f + odd2 * 0.10174986f;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

#if defined(__SSE2__)
// interpolateAs on four frames at once, lane by lane the same operations in
// the same order (no fused or reordered arithmetic), so every lane holds the
// bits interpolateAs gives.
template <int32_t Mode>
inline __m128 interpolateAs4(__m128 x, __m128 y0, __m128 y1, __m128 y2, __m128 y3)
{
    if (Mode == MVoice::interpolationLinear)
        return _mm_add_ps(y1, _mm_mul_ps(_mm_sub_ps(y2, y1), x));
    if (Mode == MVoice::interpolationCubic)
    {
        const __m128 half = _mm_set1_ps(0.5f);
        // 0.5 * (3 (y1 - y2) - y0 + y3) * x
        const __m128 a = _mm_mul_ps(
            _mm_mul_ps(half, _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(3.0f), _mm_sub_ps(y1, y2)), y0), y3)), x);
        // y0 + 2 y2 - 0.5 (5 y1 + y3)
        const __m128 b = _mm_sub_ps(_mm_add_ps(y0, _mm_mul_ps(_mm_set1_ps(2.0f), y2)),
                                    _mm_mul_ps(half, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(5.0f), y1), y3)));
        const __m128 c = _mm_mul_ps(half, _mm_sub_ps(y2, y0));
        return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(a, b), x), c), x), y1);
    }
    const __m128 z = _mm_sub_ps(x, _mm_set1_ps(0.5f));
    const __m128 even1 = _mm_add_ps(y1, y2), odd1 = _mm_sub_ps(y2, y1);
    const __m128 even2 = _mm_add_ps(y0, y3), odd2 = _mm_sub_ps(y3, y0);
    const __m128 c0 = _mm_add_ps(_mm_mul_ps(even1, _mm_set1_ps(0.45868972f)), _mm_mul_ps(even2, _mm_set1_ps(0.04131402f)));
    const __m128 c1 = _mm_add_ps(_mm_mul_ps(odd1, _mm_set1_ps(0.48068026f)), _mm_mul_ps(odd2, _mm_set1_ps(0.17577925f)));
    const __m128 c2 = _mm_add_ps(_mm_mul_ps(even1, _mm_set1_ps(-0.246185f)), _mm_mul_ps(even2, _mm_set1_ps(0.24614027f)));
    const __m128 c3 = _mm_add_ps(_mm_mul_ps(odd1, _mm_set1_ps(-0.36030924f)), _mm_mul_ps(odd2, _mm_set1_ps(0.10174986f)));
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, z), c2), z), c1), z), c0);
}

#endif
} // namespace

namespace
{
#if defined(__SSE2__)
// A steady stretch's frames, read, interpolated, scaled and mixed: four at a
// time with SSE2, the rest one by one, every frame with the operations of the
// frame-by-frame path in their order.
struct Stretch
{
    const int16_t* shortData;
    const float* floatData;
    const int64_t* index;    // per frame: the frame's first value in the data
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

template <int32_t Mode, bool Short, int32_t Stride, bool Mono>
void mixStretch(const Stretch& s, const RenderSegment& run, int32_t frame)
{
    auto sampleAt = [&](size_t i) -> float {
        if (Short)
            return static_cast<float>(s.shortData[i]) * (1.0f / 32768.0f);
        return s.floatData[i];
    };
    // float(double(v) x g) is v x g in single precision when g
    // is a float: the double product of two floats is exact, so
    // both round the same exact value once. The gains are floats
    // here (at their float targets).
    const __m128 gainL = _mm_set1_ps(s.gainLeft);
    // x 1 changes no value: a level of exactly 1 is skipped.
    const bool unitLevel = s.constantLevel && s.level == 1.0f;
    // A mono voice with equal gains on a run whose pan gains agree gives the
    // same value on both sides (x 1 for unit gains and pans changes nothing).
    const bool sameSides = Mono && s.gainLeft == s.gainRight && run.equalPans;
    const __m128 gainR = _mm_set1_ps(s.gainRight);
    const __m128 zero = _mm_setzero_ps();
    int32_t k = 0;
    // The four frames around one output frame (from the frame
    // before it) as a row per channel; int16 values widen and
    // convert exactly, then scale by 2^-15 as the scalar reads do.
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    auto rows = [&](int32_t at, __m128& l, __m128& r) {
        const int64_t base = s.index[at] - Stride;
        if (Short)
        {
            if (Stride == 2)
            {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.shortData + base));
                const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), scale);
                const __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)), scale);
                l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            }
            else
            {
                const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.shortData + base));
                l = r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), scale);
            }
        }
        else
        {
            if (Stride == 2)
            {
                const __m128 a = _mm_loadu_ps(s.floatData + base);
                const __m128 b = _mm_loadu_ps(s.floatData + base + 4);
                l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            }
            else
            {
                l = r = _mm_loadu_ps(s.floatData + base);
            }
        }
    };
    for (; k + 4 <= s.count; k += 4)
    {
        const __m128 x = _mm_loadu_ps(s.fraction + k);
        // Frames at a whole position read the frame itself.
        const __m128 exact = _mm_cmpeq_ps(x, zero);
        __m128 l0, l1, l2, l3, r0, r1, r2, r3;
        rows(k, l0, r0);
        rows(k + 1, l1, r1);
        rows(k + 2, l2, r2);
        rows(k + 3, l3, r3);
        _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
        __m128 l = interpolateAs4<Mode>(x, l0, l1, l2, l3);
        l = _mm_or_ps(_mm_and_ps(exact, l1), _mm_andnot_ps(exact, l));
        __m128 r = l;
        if (!Mono)
        {
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            r = interpolateAs4<Mode>(x, r0, r1, r2, r3);
            r = _mm_or_ps(_mm_and_ps(exact, r1), _mm_andnot_ps(exact, r));
        }
        const int32_t at = frame + k;
        if (sameSides)
        {
            // Both sides would repeat the same operations on the same values.
            if (!unitLevel)
                l = _mm_mul_ps(l, s.constantLevel ? _mm_set1_ps(s.level) : _mm_loadu_ps(s.envelope + k));
            l = _mm_mul_ps(l, gainL);
            if (!run.unitGainAndPan)
                l = _mm_mul_ps(_mm_mul_ps(l, _mm_loadu_ps(run.masterGain + at)), _mm_loadu_ps(run.panLeft + at));
            r = l;
        }
        else
        {
            if (!unitLevel)
            {
                const __m128 e = s.constantLevel ? _mm_set1_ps(s.level) : _mm_loadu_ps(s.envelope + k);
                l = _mm_mul_ps(l, e);
                r = _mm_mul_ps(r, e);
            }
            l = _mm_mul_ps(l, gainL);
            r = _mm_mul_ps(r, gainR);
            if (!run.unitGainAndPan)
            {
                const __m128 g = _mm_loadu_ps(run.masterGain + at);
                l = _mm_mul_ps(_mm_mul_ps(l, g), _mm_loadu_ps(run.panLeft + at));
                r = _mm_mul_ps(_mm_mul_ps(r, g), _mm_loadu_ps(run.panRight + at));
            }
        }
        _mm_storeu_ps(s.mainLeft + at, _mm_add_ps(_mm_loadu_ps(s.mainLeft + at), l));
        _mm_storeu_ps(s.mainRight + at, _mm_add_ps(_mm_loadu_ps(s.mainRight + at), r));
        if (s.busLeft != nullptr)
        {
            _mm_storeu_ps(s.busLeft + at, _mm_add_ps(_mm_loadu_ps(s.busLeft + at), l));
            _mm_storeu_ps(s.busRight + at, _mm_add_ps(_mm_loadu_ps(s.busRight + at), r));
        }
    }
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
#endif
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
// needs the frame path. A serial pass walks the positions (two at a time
// while nothing can wrap or end) and steps the envelope with the arithmetic
// of updateEnvelope; then mixStretch reads, interpolates, scales and mixes the
// frames four at a time. Every frame's operations and their order are those
// of the frame-by-frame path.
template <int32_t Mode, bool Short, int32_t Stride, bool Mono>
int32_t MVoice::renderStretchOf(const RenderSegment& run, int32_t from, StretchSource& source)
{
#if defined(__SSE2__)
    if (zone == nullptr || glideTime > 0.0f || run.lfoDepth > 0.0f || mono != Mono || !std::isfinite(increment))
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

    int64_t index[RenderSegment::maxFrames];
    float fraction[RenderSegment::maxFrames];
    float envelope[RenderSegment::maxFrames];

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
            // Two frames at a time: the same conversions on two lanes
            // (positions below 2^31 truncate to int32).
            double w = walk;
            int32_t k = 0;
            const __m128i shift = _mm_set1_epi64x(offset);
            const __m128d startAt = _mm_set1_pd(walk);
            const __m128d step = _mm_set1_pd(inc);
            __m128d counts = _mm_set_pd(1.0, 0.0);
            const __m128d two = _mm_set1_pd(2.0);
            for (; k + 2 <= m; k += 2)
            {
                __m128d positions;
                if (exactSums)
                {
                    positions = _mm_add_pd(startAt, _mm_mul_pd(counts, step));
                    counts = _mm_add_pd(counts, two);
                }
                else
                {
                    const double next = w + inc;
                    positions = _mm_set_pd(next, w);
                    w = next + inc;
                }
                const __m128d at = _mm_cvtps_pd(_mm_cvtpd_ps(positions));
                const __m128i whole = _mm_cvttpd_epi32(at);
                _mm_storel_pi(reinterpret_cast<__m64*>(fraction + k),
                              _mm_cvtpd_ps(_mm_sub_pd(at, _mm_cvtepi32_pd(whole))));
                __m128i i = _mm_add_epi64(_mm_unpacklo_epi32(whole, _mm_setzero_si128()), shift);
                if (Stride == 2)
                    i = _mm_slli_epi64(i, 1);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(index + k), i);
            }
            if (exactSums)
                w = walk + static_cast<double>(k) * inc;
            for (; k < m; ++k)
            {
                const double at = static_cast<double>(static_cast<float>(w));
                const int64_t i = static_cast<int64_t>(at);
                index[k] = (i + offset) * Stride;
                fraction[k] = static_cast<float>(at - static_cast<double>(i));
                w = w + inc;
            }
            if (index[m - 1] / Stride + 2 < source.last && w < limit)
            {
                n = m;
                walk = w;
                lastAt = static_cast<double>(index[m - 1] / Stride - offset) + static_cast<double>(fraction[m - 1]);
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
        index[n] = i * Stride;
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
    mixStretch<Mode, Short, Stride, Mono>(stretch, run, from);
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
#else
    (void) run;
    (void) from;
    (void) source;
    return 0;
#endif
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
