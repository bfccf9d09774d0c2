#pragma once
#include <cstddef>
#include <vector>

// Test and benchmark input signals that repeat from run to run.
class TestSignals
{
public:
    // n values drawn uniformly from [low, high) by a Mersenne Twister seeded
    // with seed, in the order drawn.
    static std::vector<float> uniformNoise(size_t n, unsigned seed, float low = -1.0f, float high = 1.0f);
};
