/*
 * Tests MStereoDelay's line lengths, its filtered echo path, feedback, mix and edge cases, plus
 * how MBiquadFilter refuses bad designs. ReferenceBiquad is a double-precision direct-form-I
 * biquad. A 12 kHz low-pass feeding a 150 Hz high-pass gives the expected shape of the first echo.
 * makeDelay designs the filters, clears the lines, then sets both times, feedback and mix, and
 * fixes the mix ramp at 441 steps. impulseResponse feeds a unit impulse into the left input and
 * records the left output.
 */
#include "effects/MBiquadFilter.h"
#include "effects/MStereoDelay.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Double-precision cookbook biquad, direct form I, as an independent reference.
struct ReferenceBiquad
{
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Coefficients are divided by a0, so process applies a1 and a2 without a leading 1. The
    // low-pass and high-pass forms differ only in the (1 - c) versus (1 + c) terms and the sign of
    // b1.
    ReferenceBiquad(bool highPass, double hz, double rate, double q)
    {
        const double w0 = 2.0 * M_PI * hz / rate;
        const double c = std::cos(w0), alpha = std::sin(w0) / (2.0 * q), a0 = 1.0 + alpha;
        b0 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // History shifts only after y is formed, because y uses the previous inputs and outputs.
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// About 1/sqrt(2), the Butterworth Q, written at float precision.
constexpr double butterworthQ = 0.70710677;

// A delay at 44.1 kHz with both lines of the given length, feedback and mix
// already at their targets.
std::unique_ptr<MStereoDelay> makeDelay(double rate, float seconds, float feedback, float mix)
{
    auto delay = std::make_unique<MStereoDelay>();
    delay->designFilters(rate);
    delay->clear();
    delay->setLeftTime(seconds, rate);
    delay->setRightTime(seconds, rate);
    delay->setFeedback(feedback);
    delay->setMix(mix);
    delay->setMixRampSteps(441);
    return delay;
}

std::vector<float> impulseResponse(MStereoDelay& delay, size_t frames)
{
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n)
    {
        // The right input stays 0 throughout.
        delay.processSample(n == 0 ? 1.0f : 0.0f, 0.0f);
        out[n] = delay.getLeftOutput();
    }
    return out;
}
} // namespace

TEST(StereoDelay, OneFilteredBurstAfterTheLength)
{
    auto delay = makeDelay(44100.0, 0.5f, 0.0f, 1.0f);
    // 0.5 s x 44100 = 22050 samples.
    ASSERT_EQ(delay->getLeftLength(), 22050);
    const auto out = impulseResponse(*delay, 22050 + 3000);

    // With mix 1 and no feedback, every frame before the echo must be exactly zero, with no dry
    // signal present.
    for (size_t n = 0; n < 22050; ++n)
        ASSERT_EQ(out[n], 0.0f) << n;

    ReferenceBiquad lowPass(false, 12000.0, 44100.0, butterworthQ);
    ReferenceBiquad highPass(true, 150.0, 44100.0, butterworthQ);
    std::vector<double> expected(3000);
    double peak = 0.0;
    for (size_t k = 0; k < expected.size(); ++k)
    {
        // Low-pass then high-pass, applied to the same impulse the delay received.
        expected[k] = highPass.process(lowPass.process(k == 0 ? 1.0 : 0.0));
        peak = std::max(peak, std::abs(expected[k]));
    }
    for (size_t k = 0; k < expected.size(); ++k)
        ASSERT_NEAR(out[22050 + k], expected[k], 1e-5 * peak) << k;
}

TEST(StereoDelay, FeedbackHalvesEachRepeat)
{
    auto delay = makeDelay(44100.0, 0.1f, 0.5f, 1.0f);
    const int length = delay->getLeftLength();
    // 0.1 s x 44100 = 4410 samples.
    ASSERT_EQ(length, 4410);
    const auto out = impulseResponse(*delay, static_cast<size_t>(length) * 5);
    float previousPeak = 0.0f;
    for (int repeat = 1; repeat < 5; ++repeat)
    {
        float peak = 0.0f;
        // Each window of one line length holds one repeat.
        for (int k = 0; k < length; ++k)
            peak = std::max(peak, std::abs(out[static_cast<size_t>(repeat * length + k)]));
        if (repeat > 1)
        {
            // The first repeat only sets the baseline; each later peak must be half the one before
            // it.
            EXPECT_NEAR(peak / previousPeak, 0.5f, 1e-5f) << repeat;
        }
        previousPeak = peak;
    }
}

TEST(StereoDelay, MixZeroPassesTheInputExactly)
{
    auto delay = makeDelay(44100.0, 0.01f, 0.7f, 0.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int n = 0; n < 5000; ++n)
    {
        const float l = noise(random), r = noise(random);
        delay->processSample(l, r);
        const float leftOut = delay->getLeftOutput();
        // memcmp demands identical bits, so even a flipped zero sign fails.
        ASSERT_EQ(std::memcmp(&l, &leftOut, sizeof l), 0) << n;
        const float rightOut = delay->getRightOutput();
        ASSERT_EQ(std::memcmp(&r, &rightOut, sizeof r), 0) << n;
    }
    // The lines kept running: raising the mix now brings out the echoes.
    delay->setMix(1.0f);
    delay->setMixRampSteps(441);
    float energy = 0.0f;
    for (int n = 0; n < 441; ++n)
    {
        delay->processSample(0.0f, 0.0f);
        energy += std::abs(delay->getLeftOutput());
    }
    // The lines kept filling at mix 0, so echoes appear during the 441-step mix ramp.
    EXPECT_GT(energy, 1.0f);
}

TEST(StereoDelay, TimesAndLengths)
{
    struct Case
    {
        float seconds;
        double rate;
        bool taken;
        int32_t length;
    } const cases[] = {
        { 0.5f, 44100.0, true, 22050 },
        { 8.0f, 44100.0, true, 352800 },
        { 8.0f, 192000.0, true, MStereoDelay::bufferLength },
        { 8.0f, 384000.0, true, MStereoDelay::bufferLength },     // capped, never past the buffer
        { 1.0f, 1.0e30, true, MStereoDelay::bufferLength },        // compared before the int conversion
        { 8.5f, 44100.0, false, 0 },
        { NAN, 44100.0, false, 0 },
        { INFINITY, 44100.0, false, 0 },
        { -1.0f, 44100.0, true, 0 },
        { 0.0f, 44100.0, true, 0 },
    };
    for (const auto& c : cases)
    {
        MStereoDelay delay;
        // 0.25 s first sets a length of 11025, so a refused time can be seen to leave it in place.
        delay.setLeftTime(0.25f, 44100.0);
        delay.setLeftTime(c.seconds, c.rate);
        delay.setRightTime(c.seconds, c.rate);
        if (c.taken)
        {
            EXPECT_EQ(delay.getLeftLength(), c.length) << c.seconds << " s at " << c.rate;
            EXPECT_EQ(delay.getRightLength(), c.length);
        }
        else
        {
            EXPECT_EQ(delay.getLeftLength(), 11025) << c.seconds;
            EXPECT_EQ(delay.getLeftTime(), 0.25f);
            // Refused cases never set the right side, so it keeps its starting length of 0.
            EXPECT_EQ(delay.getRightLength(), 0);
        }
    }
}

TEST(StereoDelay, EachSideRepeatsAtItsOwnPeriodAndLengthZeroActsAsOne)
{
    MStereoDelay delay;
    delay.designFilters(44100.0);
    delay.clear();
    delay.setMix(1.0f);
    delay.setMixRampSteps(1);
    delay.setLeftTime(0.0f, 44100.0);
    // 100 / 44100 s gives 100 samples.
    delay.setRightTime(100.0f / 44100.0f, 44100.0);
    ASSERT_EQ(delay.getLeftLength(), 0);
    ASSERT_EQ(delay.getRightLength(), 100);
    int firstLeft = -1, firstRight = -1;
    for (int n = 0; n < 300; ++n)
    {
        delay.processSample(n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f);
        if (firstLeft < 0 && delay.getLeftOutput() != 0.0f)
            firstLeft = n;
        if (firstRight < 0 && delay.getRightOutput() != 0.0f)
            firstRight = n;
    }
    // A left length of 0 echoes on the next frame, as a length of 1 would.
    EXPECT_EQ(firstLeft, 1);
    EXPECT_EQ(firstRight, 100);
}

TEST(StereoDelay, ShorteningTheLineSendsThePositionBackToTheStart)
{
    MStereoDelay delay;
    delay.clear();
    // 1 s at 1000 Hz gives 1000 samples.
    delay.setLeftTime(1.0f, 1000.0);  // 1000 samples
    for (int n = 0; n < 600; ++n)
        delay.processSample(0.0f, 0.0f);
    delay.setLeftTime(0.1f, 1000.0);  // 100 samples, position 600 lies beyond
    delay.designFilters(1000.0);
    delay.setMix(1.0f);
    delay.setMixRampSteps(1);
    delay.processSample(1.0f, 0.0f);  // written at 600, position then goes to 0
    int first = -1;
    for (int n = 1; n < 300 && first < 0; ++n)
    {
        delay.processSample(0.0f, 0.0f);
        if (delay.getLeftOutput() != 0.0f)
            first = n;
    }
    EXPECT_EQ(first, -1);  // the sample at 600 is beyond the new line and never returns
}

TEST(StereoDelay, LowPassStaysBelowNyquistAndTheOutputFinite)
{
    struct Case
    {
        double rate;
        float lowPassHz;
    } const cases[] = { { 44100.0, 12000.0f }, { 25000.0, 12000.0f }, { 24100.0, 12000.0f },
                        { 24000.0, 10800.0f }, { 22050.0, 9922.5f }, { 16000.0, 7200.0f } };
    for (const auto& c : cases)
    {
        auto delay = makeDelay(c.rate, 0.05f, 0.9f, 1.0f);
        const MBiquadFilter& lp = delay->getLeftLowPass();
        EXPECT_FLOAT_EQ(lp.getFrequency(), c.lowPassHz) << c.rate;
        EXPECT_FLOAT_EQ(lp.getQ(), 0.70710677f);
        // Poles inside the unit circle.
        EXPECT_LT(std::abs(lp.getA2()), 1.0f) << c.rate;
        EXPECT_LT(std::abs(lp.getA1()), 1.0f + lp.getA2()) << c.rate;

        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        float largest = 0.0f;
        // 40000 frames of noise at feedback 0.9 let the echoes build up before the bounds are
        // checked.
        for (int n = 0; n < 40000; ++n)
        {
            delay->processSample(noise(random), noise(random));
            largest = std::max({ largest, std::abs(delay->getLeftOutput()), std::abs(delay->getRightOutput()) });
        }
        EXPECT_TRUE(std::isfinite(largest)) << c.rate;
        EXPECT_LT(largest, 100.0f) << c.rate;
    }
}

TEST(BiquadFilter, UndesignedOutputsZeroAndBadDesignsAreRefused)
{
    MBiquadFilter filter;
    // Before any design the filter outputs 0, and its type reads highPass.
    EXPECT_EQ(filter.processSample(1.0f), 0.0f);
    EXPECT_EQ(filter.getType(), MBiquadFilter::highPass);
    filter.design(MBiquadFilter::lowPass, 1000.0, 44100.0, butterworthQ, 0.0);
    const float b0 = filter.getB0();
    EXPECT_GT(b0, 0.0f);
    // Each of these four designs is refused: a cutoff above Nyquist, a zero rate, a NaN cutoff and
    // type 7. The coefficients and frequency from the 1000 Hz design remain.
    filter.design(MBiquadFilter::lowPass, 30000.0, 44100.0, butterworthQ, 0.0);  // above Nyquist
    filter.design(MBiquadFilter::lowPass, 1000.0, 0.0, butterworthQ, 0.0);
    filter.design(MBiquadFilter::lowPass, NAN, 44100.0, butterworthQ, 0.0);
    filter.design(7, 1000.0, 44100.0, butterworthQ, 0.0);
    EXPECT_EQ(filter.getB0(), b0);
    EXPECT_EQ(filter.getFrequency(), 1000.0f);
}
