// Cost of the effect chain per frame: each stage alone and every stage on,
// measured in one run and printed as ratios to the chain with every switch off;
// then the engine's render of held notes with every effect on, as a ratio to
// the same render without effects.
#include "InstrumentSettings.h"
#include "MEffectChain.h"
#include "MGroup.h"
#include "MInstrument.h"
#include "MVoice.h"
#include "MZone.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <chrono>
#include <cmath>
#include <ctime>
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
double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int waveRate = 44100;
constexpr int waveFrames = waveRate * 4;
constexpr int blockFrames = 512;
constexpr float renderRate = 48000.0f;

// Seconds of audio rendered per CPU second: `voices` held notes on one looped
// zone played from memory, with the effect switches as given.
double renderRealTimeFactor(const std::string& wavePath, int voices, bool effects)
{
    auto engine = std::make_unique<MInstrument>();
    InstrumentSettings& s = engine->getSettings();
    s.diskStreaming = s.storedDiskStreaming = 0;
    s.polyphony = s.storedPolyphony = voices;
    s.interpolation = MVoice::interpolationOptimal;
    s.velocityLowDb = 0;
    s.distortionEnabled = s.cabinetEnabled = s.delayEnabled = s.chorusEnabled = s.reverbEnabled = effects;
    engine->createVoices();
    engine->setSampleRate(renderRate);
    engine->updateSettings();

    MZone::MemoryPlan plan;
    plan.streaming = false;
    plan.store16Bit = true;
    auto* zone = new MZone(engine.get(), plan, wavePath, nullptr, 0);
    ZoneSettings& z = zone->getSettings();
    z.rootNote = 48;
    z.keyLow = 0;
    z.keyHigh = 127;
    z.velocityLow = 0;
    z.velocityHigh = 127;
    z.playMode = 2;
    z.loopStart = 0;
    z.loopEnd = waveFrames - 1;
    z.end = waveFrames - 1;
    z.release = 100.0f;
    z.gain = -30.0f;
    zone->finishLoad();
    engine->getGroup(0)->addZone(zone);

    for (int v = 0; v < voices; ++v)
        engine->queueMidiEvent(0x90, 0, static_cast<uint8_t>(48 + v % 24), 100, 0);

    std::vector<float> left(blockFrames), right(blockFrames);
    float* outputs[2] = { left.data(), right.data() };
    engine->render(outputs, 2, blockFrames);

    const int blocks = static_cast<int>(renderRate) * 2 / blockFrames;
    const double start = cpuSeconds();
    for (int b = 0; b < blocks; ++b)
        engine->render(outputs, 2, blockFrames);
    const double cpu = cpuSeconds() - start;
    return static_cast<double>(blocks) * blockFrames / renderRate / cpu;
}

void renderRows()
{
    TempFolder folder;
    std::vector<int32_t> samples(static_cast<size_t>(waveFrames) * 2);
    for (int i = 0; i < waveFrames; ++i)
    {
        const double tone = std::sin(i * 0.031) * 12000.0;
        samples[2 * static_cast<size_t>(i)] = static_cast<int32_t>(tone);
        samples[2 * static_cast<size_t>(i) + 1] = static_cast<int32_t>(-tone * 0.5);
    }
    const std::string path = folder.file("effects.wav");
    if (!WaveWriter::pcm(16, 2, samples, waveRate).write(path))
    {
        std::printf("cannot write %s\n", path.c_str());
        return;
    }
    std::printf("\nrender: 48 kHz stereo, %d-frame blocks, held notes on one looped zone\n", blockFrames);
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
    renderRows();
    return 0;
}
