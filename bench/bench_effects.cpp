// Cost of the effect chain per frame: each stage alone and every stage on,
// measured in one run and printed as ratios to the chain with every switch off.
#include "InstrumentSettings.h"
#include "MEffectChain.h"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
InstrumentSettings settingsWith(bool distortion, bool cabinet, bool delay, bool chorus, bool reverb)
{
    InstrumentSettings s;
    std::memset(&s, 0, sizeof s);
    s.distortionEnabled = distortion;
    s.cabinetEnabled = cabinet;
    s.delayEnabled = delay;
    s.chorusEnabled = chorus;
    s.reverbEnabled = reverb;
    s.distortionDrive = 1.0f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.5f;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.4f;
    s.delayMix = 0.5f;
    s.chorusRate = 0.5f;
    s.chorusDepth = 0.5f;
    s.chorusMix = 0.5f;
    s.reverbSize = 0.6f;
    s.reverbDamping = 1.0f;
    s.reverbWidth = 0.7f;
    s.reverbMix = 0.5f;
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
        const auto stop = std::chrono::steady_clock::now();
        sink = sink + sum;
        best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(frames));
    }
    (void) sink;
    return best;
}
} // namespace

int main()
{
    const size_t frames = 44100 * 2;
    std::vector<float> input(frames * 2);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (float& v : input)
        v = noise(random);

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
    return 0;
}
