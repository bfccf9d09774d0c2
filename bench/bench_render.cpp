// Cost of the engine's render per voice-frame: the block render against the
// frame-by-frame reference render it equals bit for bit, for a mono 16-bit
// sample with cubic interpolation and a stereo 16-bit sample with optimal
// interpolation; the block render on the path this processor takes (AVX2
// where it has it) against the same render kept on the x86-64 baseline
// (SSE2); beside the stereo rows, a bare loop that reads the same sample data
// with the same interpolation and mixes it frame by frame. Everything is
// measured in one run; the figures to compare are the ratios.
//
// The instrument is built in memory: one group, one zone on a 10-second
// 16-bit sample (looped over its whole length so every voice keeps sounding),
// voices playing from memory. N notes are held (polyphony N) and the engine
// renders 48 kHz stereo in 512-frame blocks.
#include "BenchClock.h"
#include "HeldNotesBench.h"
#include "MInstrument.h"
#include "voices/MVoice.h"
#include "RenderPeak.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int sampleRate = 44100;
constexpr int sampleFrames = sampleRate * 10;
constexpr int blockFrames = HeldNotesBench::blockFrames;
constexpr float renderRate = HeldNotesBench::renderRate;
constexpr int renderSeconds = 2;

std::vector<int32_t> makeSample()
{
    const std::vector<double> tone = HeldNotesBench::stereoTone(sampleFrames, true);
    return std::vector<int32_t>(tone.begin(), tone.end());
}

struct Result
{
    double voiceFramesPerSecond = 0.0;
    double realTimeFactor = 0.0;  // seconds of audio per second of CPU time
    // Empty when the figures hold; otherwise why they would measure nothing.
    std::string failure;
};

// The block render's time is the best of three fresh engines (the reference
// render, far slower, is timed once). A failure when the sample does not load
// or the render is silent.
Result measureEngine(const std::string& wavePath, int voices, int interpolation, bool reference)
{
    const int blocks = static_cast<int>(renderRate) * renderSeconds / blockFrames;
    double cpu = 0.0;
    for (int run = 0; run < (reference ? 1 : 3); ++run)
    {
        const std::unique_ptr<MInstrument> engine
            = HeldNotesBench::holdNotes(wavePath, sampleFrames, voices, false, interpolation);
        if (engine == nullptr)
            return { 0.0, 0.0, "the sample " + wavePath + " does not load" };
        const HeldNotesBench::Timed took = HeldNotesBench::renderBlocks(*engine, blocks, reference);
        if (!took.audible())
            return { 0.0, 0.0,
                     std::string(reference ? "the reference render" : "the block render") + " is silent (peak "
                         + std::to_string(took.firstPeak) + " in its first block, " + std::to_string(took.lastPeak)
                         + " in its last)" };
        cpu = run == 0 ? took.cpuSeconds : std::min(cpu, took.cpuSeconds);

        int playing = 0;
        for (int v = 0; v < engine->getNumVoices(); ++v)
            playing += engine->getVoice(v)->isPlaying() ? 1 : 0;
        if (playing != voices)
            std::printf("  (warning: %d of %d voices still playing)\n", playing, voices);
    }

    const double frames = static_cast<double>(blocks) * blockFrames;
    return { frames * voices / cpu, frames / renderRate / cpu, {} };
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
        pool.push_back({ 0.0, std::pow(2.0, (HeldNotesBench::noteOf(v) - 48) / 12.0) * sampleRate / renderRate, 0.0316f });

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
    const double start = BenchClock::cpuSeconds();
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
    const double cpu = BenchClock::cpuSeconds() - start;
    const float* last[2] = { left.data(), right.data() };
    if (!(RenderPeak::of(last, 2, blockFrames) > 0.0f))
        return { 0.0, 0.0, "the bare loop's last block is silent" };
    const double frames = static_cast<double>(blocks) * blockFrames;
    return { frames * voices / cpu, frames / renderRate / cpu, {} };
}
}

int main()
{
    TempFolder folder;
    const std::vector<int32_t> samples = makeSample();
    std::vector<int32_t> monoSamples(samples.size() / 2);
    for (size_t i = 0; i < monoSamples.size(); ++i)
        monoSamples[i] = samples[2 * i];
    const std::string path = folder.file("bench.wav");
    const std::string monoPath = folder.file("bench-mono.wav");
    if (!WaveWriter::pcm(16, 2, samples, sampleRate).write(path)
        || !WaveWriter::pcm(16, 1, monoSamples, sampleRate).write(monoPath))
    {
        std::printf("cannot write the samples in %s\n", folder.file("").c_str());
        return 1;
    }
    std::vector<int16_t> data(samples.begin(), samples.end());

    const bool wide = MVoice::usesWideLanes();
    std::printf("render: 48 kHz stereo, %d-frame blocks, held notes on a looped 16-bit sample; %u cores;\n"
                "block render's steady stretches: %s\n",
                blockFrames, std::thread::hardware_concurrency(),
                wide ? "AVX2, eight frames at a time" : "SSE2, four frames at a time (no AVX2 here)");
    std::printf("%-22s %6s %16s %16s %10s %10s %8s %16s %8s\n", "sample", "voices", "reference vf/s", "block vf/s",
                "x before", "x SSE2", "RTF", "bare vf/s", "x bare");
    struct Row
    {
        const char* name;
        const std::string* wave;
        int interpolation;
    } const rows[] = {
        { "mono 16-bit cubic", &monoPath, MVoice::interpolationCubic },
        { "stereo 16-bit optimal", &path, MVoice::interpolationOptimal },
    };
    for (const Row& row : rows)
        for (int voices : { 16, 64, 256 })
        {
            const Result before = measureEngine(*row.wave, voices, row.interpolation, true);
            const Result after = measureEngine(*row.wave, voices, row.interpolation, false);
            MVoice::allowWideLanes(false);
            const Result baseline = measureEngine(*row.wave, voices, row.interpolation, false);
            MVoice::allowWideLanes(true);
            const Result bare = row.interpolation == MVoice::interpolationOptimal ? measureBareLoop(data, voices)
                                                                                  : Result {};
            for (const Result* result : { &before, &after, &baseline, &bare })
                if (!result->failure.empty())
                {
                    std::fprintf(stderr, "error: %s, %d voices: no figure: %s\n", row.name, voices,
                                 result->failure.c_str());
                    return 1;
                }
            std::printf("%-22s %6d %16.0f %16.0f %10.2f %10.2f %8.1f", row.name, voices, before.voiceFramesPerSecond,
                        after.voiceFramesPerSecond, after.voiceFramesPerSecond / before.voiceFramesPerSecond,
                        after.voiceFramesPerSecond / baseline.voiceFramesPerSecond, after.realTimeFactor);
            if (row.interpolation == MVoice::interpolationOptimal)
            {
                std::printf(" %16.0f %8.2f\n", bare.voiceFramesPerSecond,
                            after.voiceFramesPerSecond / bare.voiceFramesPerSecond);
            }
            else
            {
                std::printf(" %16s %8s\n", "-", "-");
            }
        }
    std::printf("(vf/s: voice-frames per second of CPU time; reference: the frame-by-frame render; block: the\n"
                " render; x before: block over reference; x SSE2: block render over the same render kept on\n"
                " the SSE2 baseline; RTF: seconds of audio per CPU second of the block render; x bare: block\n"
                " render over the bare frame-major loop)\n");
    return 0;
}
