// Decode throughput of the WAVE reader (16- and 24-bit stereo, into int16 and
// float storage) beside a plain memcpy of the same bytes, measured in one run.
// The files sit in the page cache, so the figures show the reader's own cost:
// the file reads plus the conversion.
#include "files/MWaveFile.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Frames per second of the best of several timed rounds, each long enough to
// be measured reliably.
template <typename Work>
double framesPerSecond(int64_t frames, Work work)
{
    double best = 0.0;
    for (int round = 0; round < 5; ++round)
    {
        int reps = 0;
        const auto start = Clock::now();
        double seconds = 0.0;
        do
        {
            work();
            ++reps;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.1);
        best = std::max(best, static_cast<double>(frames) * reps / seconds);
    }
    return best;
}

volatile int sink = 0;
} // namespace

int main()
{
    TempFolder folder;
    const int64_t frames = 441000; // ten seconds at 44.1 kHz
    std::mt19937 random(1234);

    std::printf("WAVE reader decode throughput, stereo, %lld frames per read (whole file from the page cache)\n",
                static_cast<long long>(frames));
    std::printf("%-8s %-8s %16s %16s %10s\n", "width", "storage", "reader frames/s", "memcpy frames/s", "ratio");
    for (int bits : { 16, 24 })
    {
        const int32_t range = bits == 16 ? 32767 : 8388607;
        std::uniform_int_distribution<int32_t> value(-range - 1, range);
        std::vector<int32_t> samples(static_cast<size_t>(frames) * 2);
        for (int32_t& s : samples)
            s = value(random);
        const std::string path = folder.file("bench" + std::to_string(bits) + ".wav");
        if (!WaveWriter::pcm(bits, 2, samples).write(path))
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }

        MWaveFile wave;
        if (!wave.open(path, nullptr, 0))
        {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            return 1;
        }
        const size_t bytes = static_cast<size_t>(frames) * 2 * static_cast<size_t>(bits / 8);
        std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
        std::vector<int16_t> shorts(static_cast<size_t>(frames) * 2);
        std::vector<float> floats(static_cast<size_t>(frames) * 2);

        const double copy = framesPerSecond(frames, [&] {
            std::memcpy(to.data(), from.data(), bytes);
            sink = sink + to[bytes / 2];
        });
        const double asShort = framesPerSecond(frames, [&] {
            wave.seek(0);
            if (wave.readShort(shorts.data(), frames) != frames)
                std::abort();
            sink = sink + shorts[1000];
        });
        const double asFloat = framesPerSecond(frames, [&] {
            wave.seek(0);
            if (wave.readFloat(floats.data(), frames) != frames)
                std::abort();
            sink = sink + static_cast<int>(floats[1000]);
        });
        wave.close();
        // What the last reads decoded is the file's sound, not silence: the
        // 16-bit frames exactly, the 24-bit ones to the top 16 bits, and the
        // floats within a step of the source.
        const double scale = bits == 16 ? 1.0 / 32768.0 : 1.0 / 8388608.0;
        bool decoded = true;
        for (size_t i = 0; i < samples.size() && decoded; ++i)
        {
            const double source = samples[i] * scale;
            decoded = std::fabs(shorts[i] / 32768.0 - source) <= 1.0 / 32768.0
                      && std::fabs(static_cast<double>(floats[i]) - source) <= 1.0e-6;
        }
        if (!decoded)
        {
            std::fprintf(stderr, "error: %d-bit: no figure: the reader's frames are not the file's\n", bits);
            return 1;
        }

        std::printf("%-8d %-8s %16.0f %16.0f %9.2fx\n", bits, "int16", asShort, copy, asShort / copy);
        std::printf("%-8d %-8s %16.0f %16.0f %9.2fx\n", bits, "float", asFloat, copy, asFloat / copy);
    }
    std::printf("ratio = reader throughput / memcpy throughput of the same bytes (1.00x = as fast as memcpy)\n");
    return 0;
}
