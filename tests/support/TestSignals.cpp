/*
 * Draws n floats from a seeded Mersenne Twister, so equal seeds give equal signals.
 */
#include "TestSignals.h"
#include <random>

std::vector<float> TestSignals::uniformNoise(size_t n, unsigned seed, float low, float high)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(low, high);
    std::vector<float> values(n);
    for (float& v : values)
        v = noise(random);
    return values;
}
