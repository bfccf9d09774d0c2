// Disk streaming under load: N streaming voices (32, 128, 512), each playing
// its own long mono 16-bit WAVE file, rendered in 256-frame blocks faster than
// real time while the streaming thread refills their blocks.
//
// For each N:
//   - paced at 4x real time (or as fast as the render goes, when slower), and unpaced (rendering as fast as it goes): how
//     many blocks a voice entered before their refill had arrived (underruns),
//     in total and for the worst voice;
//   - the refill throughput in MB/s: the same N voices, outside any engine,
//     asked for their refills block after block and served through the
//     streaming voice's own refill path (reopen, seek, read, close) on one
//     thread, as the streaming thread does;
//   - the same bytes read sequentially with plain fread, in block-sized reads
//     into two blocks per file (as the refills fill two blocks per voice), on
//     the same run, and the ratio refill / fread. The files were just written,
//     so both sides read from the page cache.
// Then the refill of a file with 200,000 empty chunks before its data against
// the refill of the same sample in a plain file (a refill reopens the file but
// does not walk its chunks again).
#include "control/EngineControl.h"
#include "BenchClock.h"
#include "dsp/EngineTables.h"
#include "records/InstrumentSettings.h"
#include "streaming/MDSVoice.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "model/MZone.h"
#include "RenderPeak.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int32_t blockFrames = 44100;
constexpr int renderFrames = 256;
constexpr double engineRate = 44100.0;
constexpr int sampleSeconds = 4;
constexpr int playedSeconds = 3;
constexpr int maxVoices = 512;

// What a voice without an engine is given to stream 16-bit samples in blocks
// of B frames.
InstrumentSettings streamingSettings()
{
    InstrumentSettings settings {};
    settings.streamBufferFrames = blockFrames;
    settings.store16Bit = 1;
    return settings;
}

MZone::MemoryPlan streamingPlan()
{
    MZone::MemoryPlan plan;
    plan.streaming = true;
    plan.store16Bit = true;
    plan.blockFrames = blockFrames;
    return plan;
}

// A new zone of the engine on the file over every key and velocity, root at
// middle C; not loaded yet, so its caller may set more first.
MZone* wholeKeyboardZone(MInstrument& engine, const std::string& file)
{
    auto* zone = new MZone(&engine, file, nullptr, 0);
    ZoneSettings& z = zone->getSettings();
    z.rootNote = 60;
    z.keyHigh = 127;
    z.velocityHigh = 127;
    return zone;
}

struct RunResult
{
    uint64_t underruns = 0;
    uint64_t worstVoice = 0;
    uint64_t refillBytes = 0;
    double elapsed = 0.0;
    double audioSeconds = 0.0;
    // Empty when the figures hold; otherwise why they would measure nothing.
    std::string failure;
};

RunResult play(const std::vector<std::string>& files, int voices, double speed)
{
    MInstrument engine;
    InstrumentSettings& s = engine.getSettings();
    s.diskStreaming = s.storedDiskStreaming = 1;
    s.store16Bit = s.storedStore16Bit = 1;
    s.streamBufferFrames = s.storedStreamBufferFrames = blockFrames;
    s.polyphony = s.storedPolyphony = voices;
    engine.createVoices();

    std::vector<MZone*> zones;
    for (int v = 0; v < voices; ++v)
    {
        MZone* zone = wholeKeyboardZone(engine, files[static_cast<size_t>(v)]);
        if (!zone->isLoaded())
        {
            delete zone;
            RunResult failed;
            failed.failure = "the sample " + files[static_cast<size_t>(v)] + " does not load";
            return failed;
        }
        zone->getSettings().release = 10.0f;
        zone->finishLoad();
        engine.getGroup(0)->addZone(zone);
        zones.push_back(zone);
    }
    {
        EngineControl::Exclusive lock(engine.getControl());
        for (int v = 0; v < voices; ++v)
            engine.getVoice(v)->start(zones[static_cast<size_t>(v)], 60, 127, 0);
    }

    std::vector<float> left(renderFrames), right(renderFrames);
    float* outputs[2] = {left.data(), right.data()};
    const int blocks = static_cast<int>(playedSeconds * engineRate / renderFrames);
    const double blockSeconds = renderFrames / engineRate / speed;
    float firstPeak = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b)
    {
        engine.render(outputs, 2, renderFrames);
        if (b == 0)
            firstPeak = RenderPeak::of(outputs, 2, renderFrames);
        if (speed > 0.0)
        {
            const auto due = start + std::chrono::duration<double>((b + 1) * blockSeconds);
            std::this_thread::sleep_until(std::chrono::time_point_cast<std::chrono::steady_clock::duration>(due));
        }
    }
    RunResult result;
    result.audioSeconds = blocks * renderFrames / engineRate;
    // Until every refill asked for has been served.
    for (int v = 0; v < voices; ++v)
        while (static_cast<MDSVoice*>(engine.getVoice(v))->hasPendingRefills())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    result.elapsed = BenchClock::secondsSince(start);
    for (int v = 0; v < voices; ++v)
    {
        auto* voice = static_cast<MDSVoice*>(engine.getVoice(v));
        result.underruns += voice->getUnderrunCount();
        result.worstVoice = std::max(result.worstVoice, voice->getUnderrunCount());
        result.refillBytes += voice->getRefillCount() * blockFrames * sizeof(int16_t);
    }
    // Voices that never started are silent from the first block (which their
    // preloads serve, whatever the streaming thread does); a streaming thread
    // that served nothing leaves no underrun to count either. (Later blocks
    // may be silent by underruns, which is what is counted.)
    if (!(firstPeak > 0.0f))
        result.failure = "the render is silent in its first block";
    else if (result.refillBytes == 0)
        result.failure = "no refill was served";
    return result;
}

// Refill throughput: voices without an engine (no streaming thread serves
// them), each primed on its zone and then asked for refills alternately, all
// served on this thread. Returns the seconds taken, below 0 when a voice read
// nothing; bytes gets the bytes read.
double refillOnly(const std::vector<std::string>& files, int voices, uint64_t& bytes)
{
    EngineTables::ensureBuilt();
    const InstrumentSettings settings = streamingSettings();
    const MZone::MemoryPlan plan = streamingPlan();
    std::vector<std::unique_ptr<MZone>> zones;
    std::vector<std::unique_ptr<MDSVoice>> pool;
    for (int v = 0; v < voices; ++v)
    {
        zones.push_back(std::make_unique<MZone>(nullptr, plan, files[static_cast<size_t>(v)], nullptr, 0));
        zones.back()->finishLoad();
        pool.push_back(std::make_unique<MDSVoice>(nullptr));
        pool.back()->allocateBlocks(settings);
        pool.back()->start(zones.back().get(), 60, 127, 0);
    }
    const int refillsPerVoice = static_cast<int>(playedSeconds * engineRate / blockFrames);
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < refillsPerVoice; ++r)
        for (auto& voice : pool)
        {
            if (r >= 2)
                voice->requestRefill(r % 2);
            voice->serviceRequests();
        }
    const double elapsed = BenchClock::secondsSince(start);
    bytes = 0;
    bool everyVoiceRead = true;
    for (auto& voice : pool)
    {
        bytes += voice->getRefillCount() * blockFrames * sizeof(int16_t);
        everyVoiceRead = everyVoiceRead && voice->getRefillCount() > 0;
    }
    for (auto& voice : pool)
        voice->stop();
    return everyVoiceRead ? elapsed : -1.0;
}

// Reads bytes from the files' sample data in block-sized sequential reads,
// spread over the files as the refills were, into two blocks per file as the
// refills fill two blocks per voice (the same memory written, so both sides
// pay the same for it); returns the seconds taken.
double freadSame(const std::vector<std::string>& files, int voices, uint64_t bytes)
{
    const uint64_t perFile = bytes / static_cast<uint64_t>(voices);
    const size_t blockBytes = blockFrames * sizeof(int16_t);
    std::vector<std::vector<char>> blocks(static_cast<size_t>(voices) * 2, std::vector<char>(blockBytes));
    uint64_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int v = 0; v < voices; ++v)
    {
        FILE* f = std::fopen(files[static_cast<size_t>(v)].c_str(), "rb");
        if (f == nullptr)
            continue;
        std::fseek(f, 44 + static_cast<long>(blockBytes), SEEK_SET);
        for (uint64_t done = 0, n = 0; done < perFile; ++n)
        {
            std::vector<char>& buffer = blocks[static_cast<size_t>(v) * 2 + n % 2];
            const size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
            if (got == 0)
                break;
            done += got;
            total += got;
        }
        std::fclose(f);
    }
    const double elapsed = BenchClock::secondsSince(start);
    return total > 0 ? elapsed : 0.0;
}
// Seconds per refill of one voice streaming the file (B frames per refill);
// below 0 when not every refill was served.
double refillSeconds(const std::string& file, int refills)
{
    EngineTables::ensureBuilt();
    const InstrumentSettings settings = streamingSettings();
    const MZone::MemoryPlan plan = streamingPlan();
    MZone zone(nullptr, plan, file, nullptr, 0);
    zone.getSettings().playMode = 2;  // loops, so the refills never run out
    zone.getSettings().loopStart = 0;
    zone.finishLoad();
    MDSVoice voice(nullptr);
    voice.allocateBlocks(settings);
    voice.start(&zone, 60, 127, 0);
    voice.serviceRequests();
    const uint64_t before = voice.getRefillCount();
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < refills; ++r)
    {
        voice.requestRefill(r % 2);
        voice.serviceRequests();
    }
    const double elapsed = BenchClock::secondsSince(start);
    const bool served = zone.isLoaded() && voice.getRefillCount() - before == static_cast<uint64_t>(refills);
    voice.stop();
    return served ? elapsed / refills : -1.0;
}

} // namespace

int main()
{
    TempFolder temp;
    const int frames = static_cast<int>(sampleSeconds * engineRate);
    std::vector<std::string> files;
    std::vector<int32_t> samples(static_cast<size_t>(frames));
    for (int v = 0; v < maxVoices; ++v)
    {
        for (int i = 0; i < frames; ++i)
            samples[static_cast<size_t>(i)] =
                static_cast<int32_t>(12000.0 * std::sin(0.001 * i * (1 + v % 37)));
        files.push_back(temp.file("s" + std::to_string(v) + ".wav"));
        if (!WaveWriter::pcm(16, 1, samples, 44100).write(files.back()))
        {
            std::fprintf(stderr, "error: cannot write %s\n", files.back().c_str());
            return 1;
        }
    }

    std::printf("Disk streaming: N voices of distinct %d s mono 16-bit files, B = %d frames, %d-frame blocks, "
                "%d s of audio\n",
                sampleSeconds, blockFrames, renderFrames, playedSeconds);
    for (const int voices : {32, 128, 512})
    {
        const RunResult paced = play(files, voices, 4.0);
        const RunResult fast = play(files, voices, 0.0);
        for (const RunResult* run : { &paced, &fast })
            if (!run->failure.empty())
            {
                std::fprintf(stderr, "error: N %d, %s: no figure: %s\n", voices, run == &paced ? "paced" : "unpaced",
                             run->failure.c_str());
                return 1;
            }
        // The best of three runs each, taken in turns (the machine may be busy).
        uint64_t bytes = 0;
        double refillTime = 1.0e9, freadTime = 1.0e9;
        for (int run = 0; run < 3; ++run)
        {
            const double r = refillOnly(files, voices, bytes);
            const double f = freadSame(files, voices, bytes);
            if (r < 0.0 || !(f > 0.0))
            {
                std::fprintf(stderr, "error: N %d: no refill figure: %s\n", voices,
                             r < 0.0 ? "a voice's refills read nothing" : "fread read nothing");
                return 1;
            }
            refillTime = std::min(refillTime, r);
            freadTime = std::min(freadTime, f);
        }
        const double refillRate = refillTime > 0.0 ? static_cast<double>(bytes) / refillTime / 1e6 : 0.0;
        const double freadRate = freadTime > 0.0 ? static_cast<double>(bytes) / freadTime / 1e6 : 0.0;
        std::printf("N %3d  underruns paced at <=4x %4llu (worst voice %2llu), unpaced at %5.1fx %5llu (worst %3llu)"
                    "  |  refill %7.1f MB/s  fread %7.1f MB/s  ratio %5.3f\n",
                    voices, static_cast<unsigned long long>(paced.underruns),
                    static_cast<unsigned long long>(paced.worstVoice), fast.audioSeconds / fast.elapsed,
                    static_cast<unsigned long long>(fast.underruns), static_cast<unsigned long long>(fast.worstVoice),
                    refillRate, freadRate, freadRate > 0.0 ? refillRate / freadRate : 0.0);
    }

    // The same sample behind 200,000 empty chunks.
    {
        WaveWriter chunky = WaveWriter::pcm(16, 1, samples, 44100);
        std::vector<WaveWriter::Chunk> empty(200000, WaveWriter::Chunk { "junk", {} });
        chunky.insertAll(1, empty);
        const std::string chunkyFile = temp.file("chunky.wav");
        if (!chunky.write(chunkyFile))
        {
            std::fprintf(stderr, "error: cannot write %s\n", chunkyFile.c_str());
            return 1;
        }
        // The best of five runs each, taken in turns (the machine may be busy).
        constexpr int refills = 400;
        double plain = 1.0e9, walked = 1.0e9;
        for (int run = 0; run < 5; ++run)
        {
            const double p = refillSeconds(files.back(), refills);
            const double w = refillSeconds(chunkyFile, refills);
            if (p < 0.0 || w < 0.0)
            {
                std::fprintf(stderr, "error: no refill figure: the %s file's refills were not all served\n",
                             p < 0.0 ? "plain" : "chunked");
                return 1;
            }
            plain = std::min(plain, p);
            walked = std::min(walked, w);
        }
        std::printf("Refill of B = %d frames: plain file %.1f us, file with 200,000 empty chunks %.1f us, ratio %.2f\n",
                    blockFrames, plain * 1e6, walked * 1e6, plain > 0.0 ? walked / plain : 0.0);
    }

    return 0;
}
