// Disk streaming against playing from memory, in one run: the same engine
// render (48 kHz, 512-frame blocks, held notes on one 10-second mono 16-bit
// 48 kHz sample looped over its length, cubic interpolation, no effects)
// with the zone played from memory and streamed from disk (blocks of 44,100
// frames, rendered offline: the streaming thread reads ahead and the render
// thread reads a block itself when the thread has not got there yet; the
// render thread's CPU time, and the whole process's over the render, the
// streaming thread's reads included), beside the frame-by-frame reference
// render of the same notes from memory.
//
//   - N held notes (16, 64, 256) over 2 seconds (the preload, then the first
//     blocks) and 64 over 10 seconds: CPU time of streamed / memory, and
//     block render / reference;
//   - 64 notes retriggered every 0.5 seconds (each note released and struck
//     again, so half of the voices are in their release or attack stretch
//     now and then), over 4 seconds: streamed / memory;
//   - whether the block render equals the reference render bit for bit,
//     streamed and from memory (notes starting, held and released), with
//     the steady stretches on AVX2 (where the processor has it) and on the
//     SSE2 baseline;
//   - the memory a 512-voice streaming engine of this sample holds: the
//     voices' blocks, against two blocks of 44,100 stereo frames per voice
//     (what each voice reserved whatever its sample), and the process's
//     resident memory grown by building the engine.
//
// Every figure to compare is a ratio of one run; each time is the best of
// three. "bench_streamed_render one memory|offline|realtime VOICES SECONDS"
// runs one of the renders alone, for a profiler.
#include "BenchClock.h"
#include "HeldNotesBench.h"
#include "streaming/MDSVoice.h"
#include "MInstrument.h"
#include "voices/MVoice.h"
#include "RenderPeak.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
constexpr int sampleFrames = sampleRate * 10;
constexpr int blockFrames = HeldNotesBench::blockFrames;

struct Notes
{
    int voices = 16;
    double seconds = 2.0;
    // Every note released and struck again this often (0: held).
    double retrigger = 0.0;
};

enum class Source
{
    memory,
    // Offline: the render thread reads its voices' blocks itself.
    streamedOffline,
    // In real time: the streaming thread reads them (here the benchmark's
    // thread between blocks, outside the render's time, so every refill is
    // there in time).
    streamedRealTime
};

// The CPU seconds of rendering the notes (the best of three fresh engines),
// and every output value of the last run when `output` is given. Below 0
// when the sample does not load or a run is silent in its first block or its
// last: its time would measure nothing.
double renderNotes(const std::string& wave, const Notes& notes, Source source, bool reference,
                   std::vector<float>* output = nullptr, int runs = 3, double* allThreads = nullptr)
{
    HeldNotesBench::Playing playing;
    playing.interpolation = MVoice::interpolationCubic;
    playing.streaming = source != Source::memory;
    playing.offline = source != Source::streamedRealTime;
    const int keys = notes.voices;
    // Retriggered notes sound on while their previous strike releases.
    const int polyphony = notes.retrigger > 0.0 ? 2 * keys : keys;
    const int blocks = static_cast<int>(notes.seconds * sampleRate / blockFrames);
    const int every = notes.retrigger > 0.0 ? static_cast<int>(notes.retrigger * sampleRate / blockFrames) : 0;
    double best = 1e30;
    double bestAll = 1e30;
    for (int r = 0; r < runs; ++r)
    {
        std::unique_ptr<MInstrument> engine = HeldNotesBench::makeEngine(wave, sampleFrames, polyphony, playing);
        if (engine == nullptr)
            return -1.0;
        float firstPeak = 0.0f;
        std::vector<float> left(blockFrames), right(blockFrames);
        float* outputs[2] = { left.data(), right.data() };
        if (output != nullptr)
            output->clear();
        double cpu = 0.0;
        const double processStart = BenchClock::processCpuSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            if (b == 0 || (every > 0 && b % every == 0))
                for (int k = 0; k < keys; ++k)
                {
                    // Keys spread over the channels, as a VST3 host passes repeats of a key.
                    const uint8_t channel = static_cast<uint8_t>(k / 24);
                    const uint8_t key = static_cast<uint8_t>(HeldNotesBench::noteOf(k));
                    if (b > 0)
                        engine->queueMidiEvent(0x80, channel, key, 0, (k * 7) % blockFrames);
                    engine->queueMidiEvent(0x90, channel, key, 100, (k * 7) % blockFrames);
                }
            const double start = BenchClock::cpuSeconds();
            if (reference)
                engine->renderReference(outputs, 2, blockFrames);
            else
                engine->render(outputs, 2, blockFrames);
            cpu += BenchClock::cpuSeconds() - start;
            if (b == 0)
                firstPeak = RenderPeak::of(outputs, 2, blockFrames);
            if (source == Source::streamedRealTime)
                engine->processStreamRequests();
            if (output != nullptr)
            {
                output->insert(output->end(), left.begin(), left.end());
                output->insert(output->end(), right.begin(), right.end());
            }
        }
        bestAll = std::min(bestAll, BenchClock::processCpuSeconds() - processStart);
        if (!(firstPeak > 0.0f) || !(RenderPeak::of(outputs, 2, blockFrames) > 0.0f))
            return -1.0;
        best = std::min(best, cpu);
    }
    if (allThreads != nullptr)
        *allThreads = bestAll;
    return best;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

double residentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1.0e6;
}
} // namespace

int main(int argc, char** argv)
{
    TempFolder folder;
    const std::vector<double> tone = HeldNotesBench::stereoTone(sampleFrames, true);
    std::vector<int32_t> mono(static_cast<size_t>(sampleFrames));
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<int32_t>(std::lround(tone[2 * i]));
    const std::string wave = folder.file("tone.wav");
    if (!WaveWriter::pcm(16, 1, mono, sampleRate).write(wave))
    {
        std::printf("cannot write %s\n", wave.c_str());
        return 1;
    }

    // "bench_streamed_render one memory|offline|realtime VOICES SECONDS": that
    // render alone (for a profiler), its CPU milliseconds printed.
    if (argc == 5 && std::strcmp(argv[1], "one") == 0)
    {
        const Source source = std::strcmp(argv[2], "memory") == 0    ? Source::memory
                              : std::strcmp(argv[2], "offline") == 0 ? Source::streamedOffline
                                                                     : Source::streamedRealTime;
        const Notes notes { std::atoi(argv[3]), std::atof(argv[4]), 0.0 };
        const double cpu = notes.voices > 0 && notes.seconds > 0.0 ? renderNotes(wave, notes, source, false) : -1.0;
        if (cpu < 0.0)
        {
            std::fprintf(stderr, "error: no figure: no notes, or the sample %s did not load or the render was silent\n",
                         wave.c_str());
            return 1;
        }
        std::printf("%s: %.1f ms\n", argv[2], cpu * 1e3);
        return 0;
    }

    std::printf("streamed render: 48 kHz, %d-frame blocks, one looped 10 s mono 16-bit 48 kHz sample, cubic,\n"
                "no effects; streamed with blocks of 44,100 frames, offline (the streaming thread reads ahead,\n"
                "the render thread reads a block itself when the thread has not got there yet);\n"
                "CPU time of the render thread (all threads: of the process over the render), best of three;\n"
                "%u cores; steady stretches on %s\n\n",
                blockFrames, std::thread::hardware_concurrency(), MVoice::usesWideLanes() ? "AVX2" : "SSE2");
    std::printf("%-30s %10s %10s %10s %10s %16s %16s %16s %12s\n", "notes", "memory", "offline", "real time",
                "reference", "offline / memory", "all threads / m", "real time / mem", "block / ref");
    const Notes rows[] = {
        { 16, 2.0, 0.0 }, { 64, 2.0, 0.0 }, { 256, 2.0, 0.0 }, { 64, 10.0, 0.0 }, { 64, 4.0, 0.5 },
    };
    for (const Notes& notes : rows)
    {
        const double memory = renderNotes(wave, notes, Source::memory, false);
        double offlineAll = 0.0;
        const double offline = renderNotes(wave, notes, Source::streamedOffline, false, nullptr, 3, &offlineAll);
        const double realTime = renderNotes(wave, notes, Source::streamedRealTime, false);
        const double reference = renderNotes(wave, notes, Source::memory, true, nullptr, 1);
        if (memory < 0.0 || offline < 0.0 || realTime < 0.0 || reference < 0.0)
        {
            std::fprintf(stderr, "error: %d notes over %.0f s: no figure: the sample %s did not load or a render was "
                         "silent\n", notes.voices, notes.seconds, wave.c_str());
            return 1;
        }
        char name[64];
        if (notes.retrigger > 0.0)
            std::snprintf(name, sizeof name, "%d retriggered every %.1f s, %.0f s", notes.voices, notes.retrigger,
                          notes.seconds);
        else
            std::snprintf(name, sizeof name, "%d held, %.0f s", notes.voices, notes.seconds);
        std::printf("%-30s %10.1f %10.1f %10.1f %10.1f %16.2f %16.2f %16.2f %12.3f\n", name, memory * 1e3,
                    offline * 1e3, realTime * 1e3, reference * 1e3, offline / memory, offlineAll / memory,
                    realTime / memory, memory / reference);
    }

    // Bit for bit: notes starting, held past several blocks, retriggered and
    // released, block render against the reference, streamed and from
    // memory, on the path this processor takes and on the SSE2 baseline.
    const Notes exact { 24, 3.0, 1.1 };
    bool exactBoth = true;
    for (bool wide : { true, false })
    {
        if (wide && !MVoice::usesWideLanes())
            continue;
        MVoice::allowWideLanes(wide);
        for (bool streaming : { false, true })
        {
            const Source source = streaming ? Source::streamedOffline : Source::memory;
            std::vector<float> block, frame;
            // Two silent renders would be equal too.
            const bool sounded = renderNotes(wave, exact, source, false, &block, 1) >= 0.0
                                 && renderNotes(wave, exact, source, true, &frame, 1) >= 0.0;
            if (!sounded)
            {
                std::fprintf(stderr, "error: the renders to compare bit for bit were silent\n");
                return 1;
            }
            const bool same = sameBits(block, frame);
            exactBoth = exactBoth && same;
            std::printf("\nblock render equals the reference bit for bit, %s, %s: %s",
                        streaming ? "streamed" : "from memory", wide ? "AVX2" : "SSE2", same ? "yes" : "NO");
        }
        MVoice::allowWideLanes(true);
    }
    std::printf("\n");

    // Memory: the voices' blocks of a 512-voice streaming engine of the
    // mono 16-bit sample, against two stereo blocks per voice.
    const double before = residentMegabytes();
    HeldNotesBench::Playing playing;
    playing.streaming = true;
    std::unique_ptr<MInstrument> engine = HeldNotesBench::makeEngine(wave, sampleFrames, 512, playing);
    const double grown = residentMegabytes() - before;
    if (engine == nullptr || engine->getNumVoices() != 512)
    {
        std::fprintf(stderr, "error: the 512-voice streaming engine was not built\n");
        return 1;
    }
    double blocks = 0.0;
    for (int v = 0; v < engine->getNumVoices(); ++v)
        if (const auto* voice = dynamic_cast<const MDSVoice*>(engine->getVoice(v)))
            blocks += static_cast<double>(voice->getReservedBytes());
    const double former = 512.0 * 2.0 * 44100.0 * 2.0 * sizeof(int16_t);
    std::printf("\n512-voice streaming engine, mono 16-bit sample: voices' blocks %.1f MB, two stereo blocks per\n"
                "voice %.1f MB, ratio %.2f; resident memory grown by building the engine %.1f MB (ratio %.2f)\n",
                blocks / 1e6, former / 1e6, blocks / former, grown, grown * 1e6 / former);
    return exactBoth ? 0 : 1;
}
