#include "OutputBound.h"
#include "dsp/BiquadSection.h"
#include "dsp/EngineTables.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "voices/MVoice.h"
#include "model/MZone.h"
#include "records/SettingsBounds.h"
#include "effects/CabinetImpulse.h"
#include "effects/MBiquadFilter.h"
#include "effects/MChorus.h"
#include "effects/MEffectChain.h"
#include "effects/MStereoDelay.h"
#include "files/MEmbeddedSoundFile.h"
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace
{
// Rounding in the stages' single-precision arithmetic, on top of each bound.
constexpr double margin = 1.01;

// The sample data's largest magnitude. Integer samples (WAVE files, 16-bit
// blocks, 16-bit storage) never exceed 1; float blocks carry what they carry.
double samplePeak(MInstrument& engine)
{
    double peak = 1.0;
    std::lock_guard<std::mutex> reads(engine.getStreamReadLock());
    std::vector<float> piece(8192);
    for (int g = 0; g < engine.getNumGroups(); ++g)
    {
        const MGroup& group = *engine.getGroup(g);
        for (int z = 0; z < group.getNumZones(); ++z)
        {
            const MZone& zone = *group.getZone(z);
            auto* block = dynamic_cast<MEmbeddedSoundFile*>(zone.getSoundFile());
            if (zone.is16Bit() || block == nullptr || !block->isOpen() || block->getBytesPerSample() != 4)
                continue;
            const int64_t channels = block->getNumChannels();
            const int64_t perPiece = static_cast<int64_t>(piece.size()) / channels;
            block->seek(0);
            for (int64_t done = 0; done < block->getLength();)
            {
                const int64_t got = block->readFloat(piece.data(), std::min(perPiece, block->getLength() - done));
                if (got <= 0)
                    break;
                for (int64_t i = 0; i < got * channels; ++i)
                    if (std::isfinite(piece[static_cast<size_t>(i)]))
                        peak = std::max(peak, static_cast<double>(std::fabs(piece[static_cast<size_t>(i)])));
                done += got;
            }
        }
    }
    return peak;
}

// The most the 4-point interpolation of any mode amplifies: the largest sum
// of the magnitudes of its weights.
double interpolationOvershoot()
{
    static const double overshoot = [] {
        double most = 1.0;
        for (int32_t mode = MVoice::interpolationLinear; mode <= MVoice::interpolationOptimal; ++mode)
            for (int step = 0; step <= 1024; ++step)
            {
                const float x = static_cast<float>(step) / 1024.0f;
                const double sum = std::fabs(MVoice::interpolate4(x, 1, 0, 0, 0, mode))
                                   + std::fabs(MVoice::interpolate4(x, 0, 1, 0, 0, mode))
                                   + std::fabs(MVoice::interpolate4(x, 0, 0, 1, 0, mode))
                                   + std::fabs(MVoice::interpolate4(x, 0, 0, 0, 1, mode));
                most = std::max(most, sum);
            }
        return most * margin;
    }();
    return overshoot;
}

// The largest voice gain a velocity can give (a zone that ignores velocity
// plays at 1).
double velocityGain(const InstrumentSettings& s)
{
    double most = 1.0;
    const float low = static_cast<float>(s.velocityLowDb);
    const float high = static_cast<float>(s.velocityHighDb);
    for (int velocity = 0; velocity <= 127; ++velocity)
    {
        const float d = low + MVoice::velocityCurveValue(s.velocityCurve, velocity) * std::fabs(low + high);
        most = std::max(most, static_cast<double>(decibelsToGain(d)));
    }
    return most;
}

// The loudest zone, from its settings and its group's bounded settings.
double zoneGain(const MInstrument& engine)
{
    double most = 0.0;
    for (int g = 0; g < engine.getNumGroups(); ++g)
    {
        const MGroup& group = *engine.getGroup(g);
        GroupSettings bounded = group.settings;
        SettingsBounds::bound(bounded);
        for (int z = 0; z < group.getNumZones(); ++z)
        {
            const MZone::Coefficients c =
                MZone::computeCoefficients(group.getZone(z)->getSettings(), &bounded, engine.getSampleRate());
            most = std::max(most, static_cast<double>(c.gain));
        }
    }
    return most;
}

// The sum of the magnitudes of the first frames values of a filter's impulse
// response: no input of magnitude x makes it give more than that times x.
template <typename Filter, typename Step>
double impulseSum(Filter filter, int64_t frames, Step step)
{
    double sum = 0.0;
    for (int64_t i = 0; i < frames; ++i)
        sum += std::fabs(static_cast<double>(step(filter, i == 0 ? 1.0f : 0.0f)));
    return sum * margin;
}

// Frames after which the impulse sums no longer grow measurably (every
// design the engine makes has decayed by then); renders longer than that
// use it.
int64_t settled(int64_t frames)
{
    return std::min<int64_t>(frames, int64_t {1} << 18);
}

double masterFilter(const MInstrument& engine, const InstrumentSettings& s, int64_t frames)
{
    if (s.filterType < 1 || s.filterType - 1 > biquadHighShelf)
        return 1.0;
    BiquadSection section = engine.getFilterSection(0);
    section.clearHistory();
    return impulseSum(section, settled(frames), [](BiquadSection& f, float x) { return f.process(x); });
}

double delayStage(MInstrument& engine, const InstrumentSettings& s, int64_t frames)
{
    const MStereoDelay& delay = engine.getEffectChain().getDelay();
    // The wet path: low-pass, then high-pass.
    struct Wet
    {
        MBiquadFilter low, high;
    } wet { delay.getLeftLowPass(), delay.getLeftHighPass() };
    wet.low.clearHistory();
    wet.high.clearHistory();
    const double wetGain = impulseSum(wet, settled(frames), [](Wet& w, float x) {
        return w.high.processSample(w.low.processSample(x));
    });
    // A line of one frame at full feedback adds the input once a frame.
    const double feedback = std::min(1.0f, std::max(0.0f, std::isfinite(s.delayFeedback) ? s.delayFeedback : 1.0f));
    const double repeats = feedback < 1.0 ? std::min(static_cast<double>(frames) + 1.0, 1.0 / (1.0 - feedback))
                                          : static_cast<double>(frames) + 1.0;
    // Dry and wet shares add up to one.
    return 1.0 + wetGain * repeats * margin;
}

double reverbStage(const MInstrument& engine, int64_t frames)
{
    // juce::Reverb: the dry level scaled by 2; the wet path feeds 0.015 of
    // both inputs to eight combs (feedback at most 0.98, each at most 50 times
    // its input) and four all-passes (each at most 3 times), scaled by 3.
    // Before the shortest comb has filled (1,116 frames at 44.1 kHz), the
    // wet path gives nothing.
    const double shortestComb = std::floor(1116.0 * std::min(44100.0, static_cast<double>(engine.getSampleRate())) / 44100.0);
    const double wet = static_cast<double>(frames) < shortestComb ? 0.0 : 3.0 * 8.0 * 2.0 * 0.015 * 50.0 * 81.0;
    return (2.0 + wet) * margin;
}

double cabinetStage()
{
    double sum = 0.0;
    for (float v : CabinetImpulse::samples)
        sum += std::fabs(static_cast<double>(v));
    return sum * margin;
}
} // namespace

OutputBound::Levels OutputBound::of(MInstrument& engine, int64_t frames)
{
    frames = std::max<int64_t>(frames, 1);
    // What the settings can produce once bounded, whatever the engine did
    // with them.
    InstrumentSettings s = engine.getSettings();
    SettingsBounds::bound(s);

    // The voices: each at most the sample's peak (interpolated), the envelope's
    // full level, its zone's gain and the velocity gain; the master gain (its
    // setting's, or where it glides from) and pan gains of at most 1.
    const double master = std::max({1.0, static_cast<double>(std::pow(10.0f, s.gain / 20.0f)),
                                    static_cast<double>(engine.getMasterGain())});
    const double voice = samplePeak(engine) * interpolationOvershoot() * zoneGain(engine) * velocityGain(s) * margin;
    const double voices = static_cast<double>(engine.getNumVoices()) * voice;

    Levels levels;
    levels.auxiliary = voices * master;
    double main = levels.auxiliary * masterFilter(engine, s, frames);
    // The effect stages in their order, each only when on (the reverb also
    // when its send turns it on).
    if (s.distortionEnabled != 0)
        main = (main + 1.0) * margin;  // the wet share is the clipper's curve, under 1
    if (s.cabinetEnabled != 0)
        main *= cabinetStage();
    if (s.delayEnabled != 0)
        main *= delayStage(engine, s, frames);
    if (s.chorusEnabled != 0)
        main *= (1.0 / (1.0 - MChorus::feedback)) * margin;  // the two lines feed each other
    if (s.reverbEnabled != 0 || s.reverbSend > 0.0f)
        main *= reverbStage(engine, frames);
    levels.main = main;
    if (s.clipOutput != 0)
    {
        levels.main = std::min(levels.main, 1.0);
        levels.auxiliary = std::min(levels.auxiliary, 1.0);
    }
    return levels;
}

bool OutputBound::holds(const Levels& levels, float* const* outputs, int32_t numChannels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        if (outputs[ch] == nullptr)
            continue;
        const double most = ch < 2 ? levels.main : levels.auxiliary;
        for (int32_t i = 0; i < numFrames; ++i)
        {
            const float v = outputs[ch][i];
            if (!std::isfinite(v) || std::fabs(static_cast<double>(v)) > most)
                return false;
        }
    }
    return true;
}
