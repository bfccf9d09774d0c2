// The meter peaks shared by the audio thread (raising) and the editor's timer
// (taking), run under ThreadSanitizer.
#include "OutputPeaks.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

TEST(OutputPeaksRace, TakingWhileRaisingLosesNoPeakAndNeverGoesBack)
{
    OutputPeaks peaks;
    constexpr int blocks = 20000;
    constexpr int channels = 32;
    constexpr int frames = 8;
    std::atomic<bool> done { false };

    // Every block is louder than the one before, so every value a take sees
    // must be greater than the one before it, and the loudest block must be
    // found by some take.
    std::thread audio([&]
    {
        std::vector<float> data(static_cast<size_t>(channels * frames));
        std::vector<const float*> pointers(channels);
        for (int c = 0; c < channels; ++c)
            pointers[static_cast<size_t>(c)] = data.data() + c * frames;
        for (int b = 1; b <= blocks; ++b)
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    data[static_cast<size_t>(c * frames + i)] = (i == frames / 2) ? -static_cast<float>(b) : 0.0f;
            peaks.raiseFromBlock(pointers.data(), channels, frames);
        }
        done = true;
    });

    float lastTaken[OutputPeaks::count] = {};
    float maximum[OutputPeaks::count] = {};
    bool ordered = true;
    auto takeOnce = [&]
    {
        float values[OutputPeaks::count];
        peaks.takeAll(values);
        for (int i = 0; i < OutputPeaks::count; ++i)
        {
            if (values[i] == 0.0f)
                continue;
            if (!(values[i] > lastTaken[i]))
                ordered = false;
            lastTaken[i] = values[i];
            if (values[i] > maximum[i])
                maximum[i] = values[i];
        }
    };
    while (!done)
        takeOnce();
    audio.join();
    takeOnce();

    EXPECT_TRUE(ordered);
    for (int i = 0; i < OutputPeaks::count; ++i)
        EXPECT_EQ(maximum[i], static_cast<float>(blocks)) << "peak " << i;
    for (int i = 0; i < OutputPeaks::count; ++i)
        EXPECT_EQ(peaks.get(i), 0.0f);
}
