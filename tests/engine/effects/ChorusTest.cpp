#include "effects/MChorus.h"
#include "effects/MDelayLine.h"
#include "effects/MSineOscillator.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
// Linear read of an unbounded history at a fractional delay before frame k.
double readModel(const std::vector<double>& history, size_t k, double delay)
{
    auto at = [&history](double index) {
        return index >= 0.0 && index < static_cast<double>(history.size()) ? history[static_cast<size_t>(index)] : 0.0;
    };
    const double p = static_cast<double>(k) - delay;
    const double i = std::floor(p);
    const double f = p - i;
    return at(i) + (at(i + 1.0) - at(i)) * f;
}

void settle(MChorus& chorus, int frames)
{
    for (int n = 0; n < frames; ++n)
    {
        float l = 0.0f, r = 0.0f;
        chorus.processSample(l, r);
    }
}
} // namespace

TEST(Chorus, FixedDelaysWithCrossFeedbackAtDepthZero)
{
    MChorus chorus;
    chorus.setDepth(0.0f);
    chorus.setMix(1.0f);
    settle(chorus, 441);  // both ramps reach their targets

    const size_t frames = 800;
    std::vector<float> outL(frames), outR(frames);
    for (size_t n = 0; n < frames; ++n)
    {
        float l = n == 0 ? 1.0f : 0.0f, r = 0.0f;
        chorus.processSample(l, r);
        outL[n] = l;
        outR[n] = r;
    }
    EXPECT_FLOAT_EQ(chorus.getLeftDelay(), 100.002f);
    EXPECT_FLOAT_EQ(chorus.getRightDelay(), 110.0015f);

    // Independent model: two lines in double precision with ideal delays.
    std::vector<double> lineL(frames), lineR(frames), modelL(frames), modelR(frames);
    for (size_t k = 0; k < frames; ++k)
    {
        modelL[k] = readModel(lineL, k, 100.002);
        modelR[k] = readModel(lineR, k, 110.0015);
        lineL[k] = (k == 0 ? 1.0 : 0.0) + 0.45 * modelR[k];
        lineR[k] = 0.45 * modelL[k];
    }
    EXPECT_NEAR(modelL[100], 0.998, 1e-9);
    EXPECT_NEAR(modelL[101], 0.002, 1e-9);
    for (size_t k = 0; k < frames; ++k)
    {
        // The read position is formed in single precision near sample 540.
        ASSERT_NEAR(outL[k], modelL[k], 1e-4) << k;
        ASSERT_NEAR(outR[k], modelR[k], 1e-4) << k;
    }
    EXPECT_EQ(outL[99], 0.0f);
    EXPECT_GT(outR[210], 0.4f * 0.45f);
}

TEST(Chorus, LineLengthsFollowTheRateAndTinyRatesAreRefused)
{
    MChorus chorus;
    EXPECT_EQ(chorus.getLeftLine().getLength(), 4410);
    chorus.getLeftOscillator().setFrequency(3.0f);
    EXPECT_TRUE(chorus.setSampleRate(96000.0f));
    EXPECT_EQ(chorus.getLeftLine().getLength(), 9600);
    EXPECT_EQ(chorus.getRightLine().getLength(), 9600);
    EXPECT_EQ(chorus.getLeftOscillator().getFrequency(), 0.7f);
    EXPECT_EQ(chorus.getRightOscillator().getFrequency(), 0.9f);
    EXPECT_EQ(chorus.getLeftOscillator().getSampleRate(), 96000.0f);

    for (float rate : { 9.99f, 0.0f, -44100.0f, NAN, INFINITY, 1.0e12f })
    {
        EXPECT_FALSE(chorus.setSampleRate(rate)) << rate;
        EXPECT_EQ(chorus.getLeftLine().getLength(), 9600);
        EXPECT_EQ(chorus.getLeftOscillator().getSampleRate(), 96000.0f);
    }
    EXPECT_TRUE(chorus.setSampleRate(10.0f));
    EXPECT_EQ(chorus.getLeftLine().getLength(), 1);
    settle(chorus, 100);  // delays far beyond a one-sample line stay bounded
}

TEST(Chorus, DelaysStayInRangeAtHalfDepth)
{
    MChorus chorus;
    chorus.getLeftOscillator().setFrequency(5.0f);
    chorus.getRightOscillator().setFrequency(6.0f);
    float minL = 1e9f, maxL = -1e9f, minR = 1e9f, maxR = -1e9f;
    for (int n = 0; n < 44100; ++n)
    {
        float l = 0.1f, r = -0.1f;
        chorus.processSample(l, r);
        minL = std::min(minL, chorus.getLeftDelay());
        maxL = std::max(maxL, chorus.getLeftDelay());
        minR = std::min(minR, chorus.getRightDelay());
        maxR = std::max(maxR, chorus.getRightDelay());
    }
    EXPECT_GE(minL, 100.5f);
    EXPECT_LE(maxL, 200.51f);
    EXPECT_GE(minR, 110.5f);
    EXPECT_LE(maxR, 210.51f);
    EXPECT_LT(minL, 100.6f);
    EXPECT_GT(maxL, 200.4f);
}

TEST(Chorus, MixZeroPassesTheInputWhileTheLinesFill)
{
    MChorus chorus;
    chorus.setMix(0.0f);
    settle(chorus, 441);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    float lastL = 0.0f;
    for (int n = 0; n < 3000; ++n)
    {
        const float inL = noise(random), inR = noise(random);
        float l = inL, r = inR;
        chorus.processSample(l, r);
        ASSERT_EQ(std::memcmp(&l, &inL, sizeof l), 0) << n;
        ASSERT_EQ(std::memcmp(&r, &inR, sizeof r), 0) << n;
        lastL = inL;
    }
    // The newest sample of the left line holds the last input plus feedback.
    EXPECT_NE(chorus.getLeftLine().readInterpolated(1.0f), 0.0f);
    EXPECT_NE(chorus.getLeftLine().readInterpolated(1.0f), lastL);  // input plus cross feedback
}

TEST(DelayLine, InterpolatedReads)
{
    MDelayLine line;
    line.setLength(8);
    for (int i = 0; i < 8; ++i)
        line.write(static_cast<float>(i + 1));  // sample i holds i + 1; write position back at 0
    ASSERT_EQ(line.getWritePosition(), 0);

    struct Case
    {
        float delay;
        float expected;
    } const cases[] = {
        { 3.0f, 6.0f },                 // position 5
        { 2.5f, 6.5f },                 // between 5 and 6
        { 1.0f, 8.0f },                 // the last sample
        { 0.5f, 8.0f + (1.0f - 8.0f) * 0.5f },  // the last sample interpolates toward sample 0
        { 8.0f, 1.0f },                 // a whole line back
        { 19.0f, 6.0f },                // more than a line back wraps
        { -3.0f, 4.0f },                // ahead of the write position wraps too
        { NAN, 1.0f },                  // not a number counts as 0
        { 1.0e30f, 1.0f },              // far outside: bounded, no loop
        { -1.0e30f, 1.0f },
        { INFINITY, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(line.readInterpolated(c.delay), c.expected) << c.delay;

    // A fraction below 2^-23 reads one sample without interpolation.
    MDelayLine steep;
    steep.setLength(4);
    for (float v : { 0.0f, 1.0e10f, 0.0f, 0.0f })
        steep.write(v);
    EXPECT_EQ(steep.readInterpolated(-1.0e-8f), 0.0f);               // position 1e-8: sample 0 alone
    EXPECT_NEAR(steep.readInterpolated(-1.0e-6f), 1.0e4f, 1.0f);     // a larger fraction interpolates

    MDelayLine empty;
    EXPECT_EQ(empty.readInterpolated(3.0f), 0.0f);
    empty.write(1.0f);  // no buffer: nothing happens
    line.setLength(0);
    EXPECT_EQ(line.getLength(), 0);
}

TEST(SineOscillator, FollowsTheSineAndKeepsItsPhaseBounded)
{
    MSineOscillator osc;
    osc.setSampleRate(44100.0f);
    osc.setFrequency(441.0f);
    for (int n = 0; n < 1000; ++n)
        ASSERT_NEAR(osc.next(), std::sin(2.0 * M_PI * 441.0 * n / 44100.0), 2e-4) << n;

    const float twoPi = static_cast<float>(4.0 * std::acos(0.0));
    for (float hz : { 1.0e30f, -1.0e30f, -5.0f, 30000.0f, NAN, INFINITY })
    {
        MSineOscillator hostile;
        hostile.setFrequency(hz);
        for (int n = 0; n < 10; ++n)
        {
            const float v = hostile.next();
            ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << hz;
            ASSERT_TRUE(hostile.getPhase() >= 0.0f && hostile.getPhase() < twoPi) << hz;
        }
    }
}
