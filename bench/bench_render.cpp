// Cost of the engine's render per voice-frame against a bare loop that reads
// the same sample data with the same interpolation and mixes it (the lower
// bound any per-frame voice loop could reach). Everything is measured in one
// run; the figures to compare are the ratios.
//
// The instrument is built in memory: one group, one zone on a 10-second stereo
// 16-bit sample (looped over its whole length so every voice keeps sounding),
// optimal interpolation, voices playing from memory. N notes are held
// (polyphony N) and the engine renders 48 kHz stereo in 512-frame blocks.
#include "MGroup.h"
#include "MInstrument.h"
#include "MVoice.h"
#include "MZone.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int sampleRate = 44100;
constexpr int sampleFrames = sampleRate * 10;
constexpr int blockFrames = 512;
constexpr float renderRate = 48000.0f;
constexpr int renderSeconds = 2;

double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<int32_t> makeSample()
{
    std::vector<int32_t> samples(static_cast<size_t>(sampleFrames) * 2);
    uint32_t noise = 12345;
    for (int i = 0; i < sampleFrames; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const double tone = std::sin(i * 0.031) * 12000.0 + static_cast<double>(static_cast<int32_t>(noise >> 20) - 2048);
        samples[2 * static_cast<size_t>(i)] = static_cast<int32_t>(tone);
        samples[2 * static_cast<size_t>(i) + 1] = static_cast<int32_t>(-tone * 0.5);
    }
    return samples;
}

int noteOf(int voice)
{
    return 48 + voice % 24;  // up to an octave above the root: increments 0.92 .. 1.73
}

struct Result
{
    double voiceFramesPerSecond;
    double realTimeFactor;  // seconds of audio per second of CPU time
};

Result measureEngine(const std::string& wavePath, int voices)
{
    auto engine = std::make_unique<MInstrument>();
    InstrumentSettings& s = engine->getSettings();
    s.diskStreaming = s.storedDiskStreaming = 0;
    s.polyphony = s.storedPolyphony = voices;
    s.interpolation = MVoice::interpolationOptimal;
    s.velocityLowDb = 0;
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
    z.loopEnd = sampleFrames - 1;
    z.end = sampleFrames - 1;
    z.release = 100.0f;
    z.gain = -30.0f;
    zone->finishLoad();
    engine->getGroup(0)->addZone(zone);

    for (int v = 0; v < voices; ++v)
        engine->queueMidiEvent(0x90, 0, static_cast<uint8_t>(noteOf(v)), 100, 0);

    std::vector<float> left(blockFrames), right(blockFrames);
    float* outputs[2] = { left.data(), right.data() };
    engine->render(outputs, 2, blockFrames);  // starts the notes

    const int blocks = static_cast<int>(renderRate) * renderSeconds / blockFrames;
    const double start = cpuSeconds();
    for (int b = 0; b < blocks; ++b)
        engine->render(outputs, 2, blockFrames);
    const double cpu = cpuSeconds() - start;

    int playing = 0;
    for (int v = 0; v < engine->getNumVoices(); ++v)
        playing += engine->getVoice(v)->isPlaying() ? 1 : 0;
    if (playing != voices)
        std::printf("  (warning: %d of %d voices still playing)\n", playing, voices);

    const double frames = static_cast<double>(blocks) * blockFrames;
    return { frames * voices / cpu, frames / renderRate / cpu };
}

// The lower bound: the same reads, interpolation and mix with nothing else.
Result measureBareLoop(const std::vector<int16_t>& data, int voices)
{
    struct BareVoice
    {
        double position;
        double increment;
        float gain;
    };
    std::vector<BareVoice> pool;
    for (int v = 0; v < voices; ++v)
        pool.push_back({ 0.0, std::pow(2.0, (noteOf(v) - 48) / 12.0) * sampleRate / renderRate, 0.0316f });

    const int64_t lastFrame = sampleFrames - 1;
    auto frameAt = [&](int64_t i, float& l, float& r) {
        if (i < 0)
        {
            l = r = 0.0f;
            return;
        }
        if (i > lastFrame)
            i = lastFrame;
        l = data[2 * static_cast<size_t>(i)] * (1.0f / 32768.0f);
        r = data[2 * static_cast<size_t>(i) + 1] * (1.0f / 32768.0f);
    };

    std::vector<float> left(blockFrames), right(blockFrames);
    const int blocks = static_cast<int>(renderRate) * renderSeconds / blockFrames;
    volatile float sink = 0.0f;
    const double start = cpuSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (int i = 0; i < blockFrames; ++i)
        {
            for (BareVoice& v : pool)
            {
                const int64_t n = static_cast<int64_t>(v.position);
                const float f = static_cast<float>(v.position - static_cast<double>(n));
                float l0, r0, l1, r1, l2, r2, l3, r3;
                frameAt(n - 1, l0, r0);
                frameAt(n, l1, r1);
                frameAt(n + 1, l2, r2);
                frameAt(n + 2, l3, r3);
                left[static_cast<size_t>(i)] += MVoice::interpolate4(f, l0, l1, l2, l3, MVoice::interpolationOptimal) * v.gain;
                right[static_cast<size_t>(i)] += MVoice::interpolate4(f, r0, r1, r2, r3, MVoice::interpolationOptimal) * v.gain;
                v.position += v.increment;
                if (v.position >= static_cast<double>(lastFrame))
                    v.position -= static_cast<double>(lastFrame);
            }
        }
        sink = sink + left[0] + right[blockFrames - 1];
    }
    const double cpu = cpuSeconds() - start;
    const double frames = static_cast<double>(blocks) * blockFrames;
    return { frames * voices / cpu, frames / renderRate / cpu };
}
}

int main()
{
    TempFolder folder;
    const std::vector<int32_t> samples = makeSample();
    const std::string path = folder.file("bench.wav");
    if (!WaveWriter::pcm(16, 2, samples, sampleRate).write(path))
    {
        std::printf("cannot write %s\n", path.c_str());
        return 1;
    }
    std::vector<int16_t> data(samples.begin(), samples.end());

    std::printf("render: 48 kHz stereo, %d-frame blocks, optimal interpolation, 16-bit stereo sample; %u cores\n",
                blockFrames, std::thread::hardware_concurrency());
    std::printf("%6s %18s %14s %18s %14s %8s\n", "voices", "engine vf/s", "engine RTF", "bare vf/s", "bare RTF",
                "ratio");
    for (int voices : { 16, 64, 256 })
    {
        const Result engine = measureEngine(path, voices);
        const Result bare = measureBareLoop(data, voices);
        std::printf("%6d %18.0f %14.1f %18.0f %14.1f %8.2f\n", voices, engine.voiceFramesPerSecond,
                    engine.realTimeFactor, bare.voiceFramesPerSecond, bare.realTimeFactor,
                    bare.voiceFramesPerSecond / engine.voiceFramesPerSecond);
    }
    std::printf("(vf/s: voice-frames per second of CPU time; RTF: seconds of audio per CPU second; "
                "ratio: engine cost over bare-loop cost)\n");
    return 0;
}
