// Cost of the effect chain per frame: each stage alone and every stage on,
// measured in one run and printed as ratios to the chain with every switch off;
// then the engine's render of held notes with every effect on, as a ratio to
// the same render without effects.
#include "BenchClock.h"
#include "HeldNotesBench.h"
#include "InstrumentSettings.h"
#include "InstrumentWriter.h"
#include "effects/MEffectChain.h"
#include "MInstrument.h"
#include "TempFolder.h"
#include "TestSignals.h"
#include "WaveWriter.h"
#include <algorithm>
#include <chrono>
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

double nanosecondsPerFrame(InstrumentSettings settings, const std::vector<float>& input, int passes)
{
    auto chain = std::make_unique<MEffectChain>();
    chain->setSampleRate(44100.0);
    chain->applySettings(settings);
    const size_t frames = input.size() / 2;
    volatile float sink = 0.0f;
    double best = 1e300;
    for (int pass = 0; pass < passes; ++pass)
    {
        float sum = 0.0f;
        const auto start = std::chrono::steady_clock::now();
        for (size_t n = 0; n < frames; ++n)
        {
            float l = input[2 * n], r = input[2 * n + 1];
            chain->processSample(l, r);
            sum += l + r;
        }
        const double seconds = BenchClock::secondsSince(start);
        sink = sink + sum;
        best = std::min(best, seconds * 1e9 / static_cast<double>(frames));
    }
    (void) sink;
    return best;
}
constexpr int waveRate = 44100;
constexpr int waveFrames = waveRate * 4;

// Seconds of audio rendered per CPU second: `voices` held notes on one looped
// zone played from memory, with the effect switches as given.
double renderRealTimeFactor(const std::string& wavePath, int voices, bool effects)
{
    const std::unique_ptr<MInstrument> engine = HeldNotesBench::holdNotes(wavePath, waveFrames, voices, effects);
    const int blocks = static_cast<int>(HeldNotesBench::renderRate) * 2 / HeldNotesBench::blockFrames;
    const double cpu = HeldNotesBench::renderBlocks(*engine, blocks);
    return static_cast<double>(blocks) * HeldNotesBench::blockFrames / HeldNotesBench::renderRate / cpu;
}

void renderRows()
{
    TempFolder folder;
    const std::vector<double> tone = HeldNotesBench::stereoTone(waveFrames, false);
    const std::vector<int32_t> samples(tone.begin(), tone.end());
    const std::string path = folder.file("effects.wav");
    if (!WaveWriter::pcm(16, 2, samples, waveRate).write(path))
    {
        std::printf("cannot write %s\n", path.c_str());
        return;
    }
    std::printf("\nrender: 48 kHz stereo, %d-frame blocks, held notes on one looped zone\n", HeldNotesBench::blockFrames);
    std::printf("%6s %16s %18s %22s\n", "voices", "RTF no effects", "RTF every effect", "x cost of no effects");
    for (int voices : { 16, 64 })
    {
        const double plain = renderRealTimeFactor(path, voices, false);
        const double withEffects = renderRealTimeFactor(path, voices, true);
        std::printf("%6d %16.1f %18.1f %22.2f\n", voices, plain, withEffects, plain / withEffects);
    }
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

    std::printf("effect chain, 44.1 kHz, %zu frames, best of 5 passes\n", frames);
    std::printf("%-18s %12s %14s %16s\n", "stages", "ns/frame", "x switch off", "x real time");
    double offCost = 0.0;
    for (const auto& row : rows)
    {
        const double ns = nanosecondsPerFrame(row.settings, input, 5);
        if (offCost == 0.0)
            offCost = ns;
        // Share of one core that the chain takes at 44.1 kHz.
        const double realTime = ns * 44100.0 / 1e9;
        std::printf("%-18s %12.2f %14.1f %16.5f\n", row.name, ns, ns / offCost, realTime);
    }
    renderRows();
    return 0;
}
