#pragma once
#include <atomic>

// The meter peaks of the processor: linear, never negative. Index 0..31 is the
// peak of output channel 0..31, index 32 the largest peak of the even (left)
// channels, index 33 that of the odd (right) channels.
//
// The audio thread raises the values, the editor's meter timer takes them. A
// take reads and clears a value in one atomic exchange and a raise is a
// compare-and-swap maximum, so a peak raised between a reader's read and its
// clear is never lost, and a raise never writes an older value over a clear.
// Lock-free, no allocation: safe on the audio thread.
class OutputPeaks
{
public:
    static constexpr int count = 34;
    static constexpr int trackedChannels = 32;
    static constexpr int evenIndex = 32;
    static constexpr int oddIndex = 33;

    OutputPeaks();

    // The value at index, 0 for an index outside 0..33.
    float get(int index) const;
    // Takes the value at index and leaves 0 in its place (0 outside 0..33).
    float take(int index);
    // Takes all values into destination[0..count-1].
    void takeAll(float* destination);
    // All values to 0.
    void clear();
    // Raises the value at index to peak when peak is greater.
    void raise(int index, float peak);
    // Raises the values from one block: the largest absolute sample of each
    // channel below 32, and the largest of the even and the odd channels.
    void raiseFromBlock(const float* const* channels, int numChannels, int numSamples);

private:
    std::atomic<float> values[count];
};
