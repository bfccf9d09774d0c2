#pragma once
#include <cstdint>

// The random numbers of random zone choice: a small generator that each group
// owns (seeded by its engine), so the audio thread draws without the C
// library's lock and two engines never share a state.
class RandomSource
{
public:
    explicit RandomSource(uint32_t seed = 1) { setSeed(seed); }

    void setSeed(uint32_t seed) { state = seed != 0 ? seed : 0x9E3779B9u; }

    // 0 .. 2^31 - 1, as the C library's rand gives on this platform.
    int32_t next()
    {
        // xorshift32: every nonzero state, period 2^32 - 1.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int32_t>(state >> 1);
    }

private:
    uint32_t state = 1;
};
