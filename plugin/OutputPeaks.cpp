/*
 * Raise keeps a per-index maximum with a compare-and-swap loop, the take calls swap in 0, and
 * raiseFromBlock measures each channel's absolute peak and folds those peaks into the even and odd
 * summary slots.
 */
#include "OutputPeaks.h"
#include <cmath>

static_assert(std::atomic<float>::is_always_lock_free, "the audio thread must never block on a peak");

OutputPeaks::OutputPeaks()
{
    for (auto& value : values)
        value.store(0.0f, std::memory_order_relaxed);
}

float OutputPeaks::get(int index) const
{
    if (index < 0 || index >= count)
        return 0.0f;
    return values[index].load(std::memory_order_relaxed);
}

float OutputPeaks::take(int index)
{
    if (index < 0 || index >= count)
        return 0.0f;
    return values[index].exchange(0.0f, std::memory_order_relaxed);
}

void OutputPeaks::takeAll(float* destination)
{
    // destination must hold count floats; each value is cleared as it is read.
    for (int i = 0; i < count; ++i)
        destination[i] = values[i].exchange(0.0f, std::memory_order_relaxed);
}

void OutputPeaks::clear()
{
    for (auto& value : values)
        value.store(0.0f, std::memory_order_relaxed);
}

void OutputPeaks::raise(int index, float peak)
{
    // The negated test rejects zero, negatives and NaN, none of which can raise a value.
    if (index < 0 || index >= count || !(peak > 0.0f))
        return;
    auto& value = values[index];
    float current = value.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads current, so the loop retries only while peak still
    // exceeds the stored value.
    while (peak > current && !value.compare_exchange_weak(current, peak, std::memory_order_relaxed))
    {
    }
}

void OutputPeaks::raiseFromBlock(const float* const* channels, int numChannels, int numSamples)
{
    if (channels == nullptr || numSamples <= 0)
        return;
    float evenPeak = 0.0f;
    float oddPeak = 0.0f;
    // Channels from 32 up are not measured: of 40 channels, only 0 to 31 count.
    const int tracked = numChannels < trackedChannels ? numChannels : trackedChannels;
    for (int c = 0; c < tracked; ++c)
    {
        const float* samples = channels[c];
        if (samples == nullptr)
            continue;
        float peak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::fabs(samples[i]);
            // NaN compares false and is never taken as a peak.
            if (magnitude > peak)
                peak = magnitude;
        }
        raise(c, peak);
        // Peaks 0.5, 0.8 and 0.9 on channels 0, 1 and 2 give an even peak of 0.9 and an odd peak
        // of 0.8.
        float& side = (c % 2 == 0) ? evenPeak : oddPeak;
        if (peak > side)
            side = peak;
    }
    raise(evenIndex, evenPeak);
    raise(oddIndex, oddPeak);
}
