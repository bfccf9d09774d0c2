/*
 * Builds both conversion tables inside one function-local static on first use. Lookups are
 * answered from those tables, with powf used outside their ranges.
 */
#include "dsp/EngineTables.h"
#include <cmath>

namespace
{
struct Tables
{
    float pitch[EngineTables::pitchTableSize];
    float gain[EngineTables::gainTableSize];

    Tables()
    {
        for (int i = 0; i < EngineTables::pitchTableSize; ++i)
        {
            // Entry i stands for i - 2400 cents: entry 3600 is 1200 cents, ratio 2.
            const float c = static_cast<float>(i - 2400);
            pitch[i] = powf(2.0f, c / 1200.0f);
        }
        for (int i = 0; i < EngineTables::gainTableSize; ++i)
        {
            const float j = static_cast<float>(i - 6000);
            gain[i] = powf(10.0f, j / 2000.0f);
        }
    }
};

const Tables& tables()
{
    static const Tables instance;
    return instance;
}
}

void EngineTables::ensureBuilt()
{
    (void) tables();
}

const float* EngineTables::pitchRatioTable()
{
    return tables().pitch;
}

const float* EngineTables::gainTable()
{
    return tables().gain;
}

float EngineTables::semitonesToRatio(float s)
{
    if (s >= -24.0f && s <= 24.0f)
        return tables().pitch[2400 + static_cast<int>(100.0f * s)];
    return powf(2.0f, s / 12.0f);
}

float EngineTables::decibelsToGain(float d)
{
    if (d >= -60.0f && d <= 0.0f)
        return tables().gain[6000 + static_cast<int>(100.0f * d)];
    return powf(10.0f, d / 20.0f);
}
