/*
 * Checks that the pitch and gain lookup tables match the semitone and decibel conversion
 * functions, that NaN skips the tables, and that a GroupSettings record keeps every byte through a
 * memcpy round trip.
 */
#include "dsp/EngineTables.h"
#include "records/GroupSettings.h"
#include "records/InstrumentSettings.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

TEST(EngineTables, SemitoneAndDecibelConversions)
{
    const float* pitch = EngineTables::pitchRatioTable();
    const float* gain = EngineTables::gainTable();
    // Index 2400 is 0 semitones and 3600 is +12, so the pitch table steps one cent per entry;
    // likewise gain[6000] is 0 dB and -6.02 dB lands 602 entries lower, at 5398.
    EXPECT_EQ(semitonesToRatio(12.0f), pitch[3600]);
    EXPECT_NEAR(pitch[3600], 2.0f, 1e-6f);
    EXPECT_EQ(semitonesToRatio(-0.015f), pitch[2399]);  // -1.5 cents truncates to -1
    EXPECT_EQ(semitonesToRatio(30.0f), powf(2.0f, 30.0f / 12.0f));
    EXPECT_EQ(decibelsToGain(-6.02f), gain[5398]);
    EXPECT_NEAR(decibelsToGain(3.0f), 1.4125f, 1e-4f);
    EXPECT_EQ(gain[6000], 1.0f);
    EXPECT_EQ(pitch[2400], 1.0f);
}

TEST(EngineTables, NaNTakesTheDirectPath)
{
    EXPECT_TRUE(std::isnan(semitonesToRatio(NAN)));
    EXPECT_TRUE(std::isnan(decibelsToGain(NAN)));
}

TEST(EngineRecords, ReservedBytesSurviveAByteCopy)
{
    // Filling with i * 7 + 3 gives every byte a distinct pattern, so padding or reserved fields
    // that a copy dropped would show in the memcmp.
    unsigned char bytes[sizeof(GroupSettings)];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    GroupSettings g;
    std::memcpy(&g, bytes, sizeof g);
    unsigned char back[sizeof(GroupSettings)];
    std::memcpy(back, &g, sizeof g);
    EXPECT_EQ(0, std::memcmp(bytes, back, sizeof bytes));
}
