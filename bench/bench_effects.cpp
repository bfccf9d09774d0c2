// Cost of the effect chain per frame: each stage alone and every stage on,
// frame by frame and in runs of 512 frames, measured in one run and printed as
// ratios to the chain with every switch off; beside them the cabinet stage and
// the whole chain with the former two-stage per-sample convolver in the
// cabinet's place. Then the engine's render of held notes with every effect
// on, as a ratio to the same render without effects.
#include "BenchClock.h"
#include "HeldNotesBench.h"
#include "records/InstrumentSettings.h"
#include "InstrumentWriter.h"
#include "dsp/ImprovConv.h"
#include "effects/CabinetImpulse.h"
#include "effects/MEffectChain.h"
#include "MInstrument.h"
#include "TempFolder.h"
#include "TestSignals.h"
#include "WaveWriter.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// The engine's default effect values with a stronger delay feedback.
InstrumentSettings settingsWith(bool distortion, bool cabinet, bool delay, bool chorus, bool reverb)
{
    InstrumentSettings s = InstrumentWriter::defaultSettings();
    s.distortionEnabled = distortion;
    s.cabinetEnabled = cabinet;
    s.delayEnabled = delay;
    s.chorusEnabled = chorus;
    s.reverbEnabled = reverb;
    s.delayFeedback = 0.4f;
    return s;
}

constexpr size_t runFrames = 512;

// The former cabinet stage: the two-stage convolver one sample at a time, with
// the stage's gains around it.
struct TwoStageCabinet
{
    TwoStageCabinet()
    {
        left.init(CabinetImpulse::samples, CabinetImpulse::length);
        right.init(CabinetImpulse::samples, CabinetImpulse::length);
    }
    void process(float& l, float& r) noexcept
    {
        float yl = 0.0f, yr = 0.0f;
        left.process(l * 0.02f, yl);
        right.process(r * 0.02f, yr);
        l = yl * 2.7f;
        r = yr * 2.7f;
    }
    fftconvolver::ImprovConv left, right;
};

// Best ns per frame over the passes. Mode 0: processSample frame by frame;
// 1: process in runs of 512 frames; 2: frame by frame with the two-stage
// cabinet in place of the chain's own (the chain's cabinet switch is off).
// Below 0 when a pass's output was silent or not finite (its sum, which the
// pass takes anyway, is 0 or not a number): its time would measure nothing.
double nanosecondsPerFrame(InstrumentSettings settings, const std::vector<float>& input, int passes, int mode)
{
    auto chain = std::make_unique<MEffectChain>();
    auto former = std::make_unique<TwoStageCabinet>();
    const bool formerCabinet = mode == 2 && settings.cabinetEnabled != 0;
    if (mode == 2)
        settings.cabinetEnabled = 0;
    chain->setSampleRate(44100.0);
    chain->applySettings(settings);
    const size_t frames = input.size() / 2;
    std::vector<float> left(runFrames), right(runFrames);
    volatile float sink = 0.0f;
    double best = 1e300;
    for (int pass = 0; pass < passes; ++pass)
    {
        float sum = 0.0f;
        const auto start = std::chrono::steady_clock::now();
        if (mode == 1)
        {
            for (size_t n = 0; n + runFrames <= frames; n += runFrames)
            {
                for (size_t i = 0; i < runFrames; ++i)
                {
                    left[i] = input[2 * (n + i)];
                    right[i] = input[2 * (n + i) + 1];
                }
                chain->process(left.data(), right.data(), static_cast<int>(runFrames));
                for (size_t i = 0; i < runFrames; ++i)
                    sum += left[i] + right[i];
            }
        }
        else
        {
            for (size_t n = 0; n < frames; ++n)
            {
                float l = input[2 * n], r = input[2 * n + 1];
                if (formerCabinet)
                {
                    // Ahead of the chain's distortion here; no stage's cost
                    // depends on which ran first.
                    former->process(l, r);
                }
                chain->processSample(l, r);
                sum += l + r;
            }
        }
        const double seconds = BenchClock::secondsSince(start);
        if (!(sum != 0.0f) || !std::isfinite(sum))
            return -1.0;
        sink = sink + sum;
        best = std::min(best, seconds * 1e9 / static_cast<double>(frames));
    }
    (void) sink;
    return best;
}
constexpr int waveRate = 44100;
constexpr int waveFrames = waveRate * 4;

// Seconds of audio rendered per CPU second: `voices` held notes on one looped
// zone played from memory, with the effect switches as given. Below 0 when
// the sample does not load or the render is silent.
double renderRealTimeFactor(const std::string& wavePath, int voices, bool effects)
{
    const std::unique_ptr<MInstrument> engine = HeldNotesBench::holdNotes(wavePath, waveFrames, voices, effects);
    if (engine == nullptr)
        return -1.0;
    const int blocks = static_cast<int>(HeldNotesBench::renderRate) * 2 / HeldNotesBench::blockFrames;
    const HeldNotesBench::Timed timed = HeldNotesBench::renderBlocks(*engine, blocks);
    if (!timed.audible())
        return -1.0;
    return static_cast<double>(blocks) * HeldNotesBench::blockFrames / HeldNotesBench::renderRate / timed.cpuSeconds;
}

bool renderRows()
{
    TempFolder folder;
    const std::vector<double> tone = HeldNotesBench::stereoTone(waveFrames, false);
    const std::vector<int32_t> samples(tone.begin(), tone.end());
    const std::string path = folder.file("effects.wav");
    if (!WaveWriter::pcm(16, 2, samples, waveRate).write(path))
    {
        std::fprintf(stderr, "error: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("\nrender: 48 kHz stereo, %d-frame blocks, held notes on one looped zone\n", HeldNotesBench::blockFrames);
    std::printf("%6s %16s %18s %22s\n", "voices", "RTF no effects", "RTF every effect", "x cost of no effects");
    for (int voices : { 16, 64 })
    {
        const double plain = renderRealTimeFactor(path, voices, false);
        const double withEffects = renderRealTimeFactor(path, voices, true);
        if (plain < 0.0 || withEffects < 0.0)
        {
            std::fprintf(stderr, "error: %d voices: no figure: the sample %s did not load or the render was silent\n",
                         voices, path.c_str());
            return false;
        }
        std::printf("%6d %16.1f %18.1f %22.2f\n", voices, plain, withEffects, plain / withEffects);
    }
    return true;
}
} // namespace

int main()
{
    const size_t frames = 44100 * 2;
    const std::vector<float> input = TestSignals::uniformNoise(frames * 2, 1, -0.5f, 0.5f);

    struct Row
    {
        const char* name;
        InstrumentSettings settings;
    } const rows[] = {
        { "every switch off", settingsWith(false, false, false, false, false) },
        { "distortion", settingsWith(true, false, false, false, false) },
        { "cabinet", settingsWith(false, true, false, false, false) },
        { "delay", settingsWith(false, false, true, false, false) },
        { "chorus", settingsWith(false, false, false, true, false) },
        { "reverb", settingsWith(false, false, false, false, true) },
        { "every effect on", settingsWith(true, true, true, true, true) },
    };

    std::printf("effect chain, 44.1 kHz stereo, %zu frames, best of 5 passes; ns per stereo frame frame by frame,\n"
                "in runs of %zu frames, and frame by frame with the former two-stage per-sample cabinet convolver\n",
                frames, runFrames);
    std::printf("%-18s %12s %12s %14s %14s %16s %14s\n", "stages", "ns/frame", "ns/frame run", "former ns/fr",
                "x former", "x switch off", "core share");
    double offCost = 0.0;
    for (const auto& row : rows)
    {
        const double single = nanosecondsPerFrame(row.settings, input, 5, 0);
        const double run = nanosecondsPerFrame(row.settings, input, 5, 1);
        const bool cabinet = row.settings.cabinetEnabled != 0;
        const double former = cabinet ? nanosecondsPerFrame(row.settings, input, 3, 2) : single;
        if (single < 0.0 || run < 0.0 || former < 0.0)
        {
            std::fprintf(stderr, "error: %s: no figure: the chain's output was silent or not finite\n", row.name);
            return 1;
        }
        if (offCost == 0.0)
            offCost = run;
        // Share of one core that the chain takes at 44.1 kHz, in runs.
        const double realTime = run * 44100.0 / 1e9;
        if (cabinet)
            std::printf("%-18s %12.2f %12.2f %14.2f %14.1f %16.1f %14.5f\n", row.name, single, run, former,
                        former / run, run / offCost, realTime);
        else
            std::printf("%-18s %12.2f %12.2f %14s %14s %16.1f %14.5f\n", row.name, single, run, "-", "-",
                        run / offCost, realTime);
    }
    return renderRows() ? 0 : 1;
}
