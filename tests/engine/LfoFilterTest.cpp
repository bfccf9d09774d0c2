/*
 * Unit tests of the MLFO oscillator and of BiquadSection filter design and processing. Each tick
 * advances the LFO's 32-bit phase by an increment of 2^32 times the rate over the sample rate, and
 * the LFO reads the current shape's table with linear interpolation. setRate computes the
 * increment, setSampleRate only stores the rate, and setShape rewrites the table in place. The
 * biquad tests compare designBiquad against JUCE's IIRCoefficients, check DC gains and the
 * identity peaking design, and compare process with a double-precision direct form one.
 */
#include "dsp/BiquadSection.h"
#include "voices/MLFO.h"
#include <cmath>
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

TEST(Lfo, IncrementsFollowRateAndSampleRate)
{
    MLFO lfo;
    EXPECT_EQ(lfo.getSampleRate(), 44100.0f);
    // 2^32 * 3 / 44100 = 292174.6, truncated to 292174. A period is 2^32 / increment, about 14700
    // ticks.
    EXPECT_EQ(lfo.getIncrement(), 292174u);  // 3 Hz at 44100 Hz
    EXPECT_NEAR(4294967296.0 / lfo.getIncrement(), 14700.0, 1.0);

    lfo.setSampleRate(48000.0f);
    EXPECT_EQ(lfo.getIncrement(), 292174u) << "a new rate waits for the next setRate";
    lfo.setRate(1.0f);
    // The increment is recomputed from the stored 48000 Hz: 2^32 / 48000 = 89478.5, truncated to
    // 89478.
    EXPECT_EQ(lfo.getIncrement(), 89478u);

    // Zero and negative sample rates are ignored, keeping 44100.
    lfo.setSampleRate(0.0f);
    EXPECT_EQ(lfo.getSampleRate(), 44100.0f);
    lfo.setSampleRate(-5.0f);
    EXPECT_EQ(lfo.getSampleRate(), 44100.0f);
}

TEST(Lfo, UnusableRatesStopTheOscillator)
{
    MLFO lfo;
    for (float hz : { NAN, INFINITY, -INFINITY, 1.0e30f, -1.0e30f })
    {
        lfo.setRate(3.0f);
        // Setting a valid 3 Hz first shows that each unusable rate resets the increment to 0
        // instead of leaving the old one.
        lfo.setRate(hz);
        EXPECT_EQ(lfo.getIncrement(), 0u) << hz;
    }
    // A negative rate runs backwards: kept modulo 2^32 as the 64-bit value is.
    lfo.setRate(-3.0f);
    EXPECT_EQ(lfo.getIncrement(), static_cast<uint32_t>(-292174));
}

TEST(Lfo, TriangleStartsAtZeroAndPeaksAfterAQuarterPeriod)
{
    MLFO lfo;
    // 44100 / 1024 Hz gives an increment of exactly 2^22: 256 ticks per quarter.
    lfo.setRate(44100.0f / 1024.0f);
    ASSERT_EQ(lfo.getIncrement(), 1u << 22);
    // tick returns the value at the current phase before advancing. So the first tick reads phase
    // 0, and the 257th reads phase 2^30, the quarter-period peak.
    EXPECT_EQ(lfo.tick(), 0.0f);
    float previous = 0.0f;
    for (int i = 1; i < 256; ++i)
    {
        const float v = lfo.tick();
        EXPECT_GT(v, previous);
        previous = v;
    }
    EXPECT_EQ(lfo.getPhase(), 1u << 30);
    EXPECT_EQ(lfo.tick(), 1.0f);
}

TEST(Lfo, SquareHalvesAndInterpolatedStep)
{
    MLFO lfo;
    lfo.setShape(lfoSquare);
    lfo.setRate(44100.0f / 1024.0f);  // 1024 ticks per period, 4 per table entry
    for (int i = 0; i < 508; ++i)
        ASSERT_EQ(lfo.tick(), 1.0f) << i;
    // Entry 127 to 128 is the step from 1 to -1, crossed over one entry.
    EXPECT_EQ(lfo.tick(), 1.0f);
    // Between entries the value is t[i] + fraction * (t[i+1] - t[i]); a quarter of the way from 1
    // to -1 gives 0.5.
    EXPECT_EQ(lfo.tick(), 0.5f);
    EXPECT_EQ(lfo.tick(), 0.0f);
    EXPECT_EQ(lfo.tick(), -0.5f);
    for (int i = 512; i < 1020; ++i)
        ASSERT_EQ(lfo.tick(), -1.0f) << i;
}

TEST(Lfo, ShapeTables)
{
    MLFO lfo;
    const float* t = lfo.getTable();
    // The default shape is the triangle: 1 at entry 64, 0 at 128, -1 at 192 and back to 0 at 256.
    EXPECT_EQ(t[64], 1.0f);
    EXPECT_EQ(t[128], 0.0f);
    EXPECT_EQ(t[192], -1.0f);
    // Entry 256 repeats entry 0 in each shape checked, so interpolating from entry 255 into the
    // next period has a value to read.
    EXPECT_EQ(t[256], 0.0f);

    lfo.setShape(lfoSine);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_NEAR(t[64], 1.0f, 1e-6f);
    EXPECT_NEAR(t[192], -1.0f, 1e-6f);
    EXPECT_NEAR(t[256], 0.0f, 1e-6f);

    lfo.setShape(lfoSaw);
    // The saw rises from -1 at entry 0 to 1 at entry 255 and drops back to -1 at entry 256.
    EXPECT_EQ(t[0], -1.0f);
    EXPECT_EQ(t[255], 1.0f);
    EXPECT_EQ(t[256], -1.0f);

    lfo.setShape(lfoExponent);
    EXPECT_EQ(t[0], -1.0f);
    EXPECT_NEAR(t[127], 0.9754f, 1e-4f);
    EXPECT_NEAR(t[128], 1.0f, 1e-6f);
    EXPECT_NEAR(t[255], -0.9909f, 1e-4f);
    EXPECT_EQ(t[256], -1.0f);

    // An unknown shape leaves the previous table in place.
    float before[MLFO::tableSize];
    std::copy(t, t + MLFO::tableSize, before);
    lfo.setShape(7);
    lfo.setShape(-1);
    for (int i = 0; i < MLFO::tableSize; ++i)
        ASSERT_EQ(t[i], before[i]) << i;
}

TEST(Lfo, PhaseRunsOnThroughChanges)
{
    MLFO lfo;
    for (int i = 0; i < 1000; ++i)
        lfo.tick();
    const uint32_t phase = lfo.getPhase();
    // 1000 ticks of 292174 give 292174000, which is within 2^32. Changes to shape, rate and sample
    // rate leave this phase as it is.
    EXPECT_EQ(phase, 292174u * 1000u);
    lfo.setShape(lfoSine);
    lfo.setRate(7.0f);
    lfo.setSampleRate(96000.0f);
    EXPECT_EQ(lfo.getPhase(), phase);
    // The phase wraps modulo 2^32.
    lfo.setSampleRate(44100.0f);
    lfo.setRate(44100.0f / 1024.0f);
    // 1024 ticks of 2^22 add exactly 2^32, which wraps the phase back to where it was.
    for (int i = 0; i < 1024; ++i)
        lfo.tick();
    EXPECT_EQ(lfo.getPhase(), phase);
}

namespace
{
// JUCE stores normalised coefficients in the order b0, b1, b2, a1, a2, and that order is matched
// here within 1e-6.
void expectSame(const BiquadSection& s, const juce::IIRCoefficients& c, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_NEAR(s.b0, c.coefficients[0], 1e-6);
    EXPECT_NEAR(s.b1, c.coefficients[1], 1e-6);
    EXPECT_NEAR(s.b2, c.coefficients[2], 1e-6);
    EXPECT_NEAR(s.a1, c.coefficients[3], 1e-6);
    EXPECT_NEAR(s.a2, c.coefficients[4], 1e-6);
}
}

TEST(Biquad, DesignsAgreeWithAnIndependentImplementation)
{
    struct Case { double sr, hz, q, db; };
    const Case cases[] = { { 44100, 1000, 1.0, 0 }, { 48000, 20, 0.7071, 6 }, { 96000, 15000, 2.5, -9 } };
    for (const Case& c : cases)
    {
        BiquadSection s;
        designBiquad(s, biquadLowPass, c.hz, c.sr, c.q, c.db);
        expectSame(s, juce::IIRCoefficients::makeLowPass(c.sr, c.hz, c.q), "low-pass");
        designBiquad(s, biquadHighPass, c.hz, c.sr, c.q, c.db);
        expectSame(s, juce::IIRCoefficients::makeHighPass(c.sr, c.hz, c.q), "high-pass");
        designBiquad(s, biquadBandPassPeak, c.hz, c.sr, c.q, c.db);
        expectSame(s, juce::IIRCoefficients::makeBandPass(c.sr, c.hz, c.q), "band-pass");
        designBiquad(s, biquadNotch, c.hz, c.sr, c.q, c.db);
        expectSame(s, juce::IIRCoefficients::makeNotchFilter(c.sr, c.hz, c.q), "notch");
        designBiquad(s, biquadAllPass, c.hz, c.sr, c.q, c.db);
        expectSame(s, juce::IIRCoefficients::makeAllPass(c.sr, c.hz, c.q), "all-pass");
        // JUCE's gain-based designs take a linear factor, 10^(db/20): 6 dB gives about 1.995 and
        // -9 dB about 0.355. The designs without gain are compared against JUCE calls that take no
        // db, so those designs must ignore it.
        const float gainFactor = static_cast<float>(std::pow(10.0, c.db / 20.0));
        designBiquad(s, biquadPeaking, c.hz, c.sr, c.q, c.db);
        expectSame(s, juce::IIRCoefficients::makePeakFilter(c.sr, c.hz, c.q, gainFactor), "peaking");
        designBiquad(s, biquadLowShelf, c.hz, c.sr, c.q, c.db);
        expectSame(s, juce::IIRCoefficients::makeLowShelf(c.sr, c.hz, c.q, gainFactor), "low shelf");
        designBiquad(s, biquadHighShelf, c.hz, c.sr, c.q, c.db);
        expectSame(s, juce::IIRCoefficients::makeHighShelf(c.sr, c.hz, c.q, gainFactor), "high shelf");
    }
}

TEST(Biquad, DcGainsIdentityAndHistory)
{
    BiquadSection lp;
    designBiquad(lp, biquadLowPass, 1000, 44100, 1, 0);
    // A low-pass passes DC unchanged: the b coefficients sum to 1 + a1 + a2, so their ratio is 1.
    // A high-pass blocks DC, so its b coefficients sum to 0.
    EXPECT_NEAR(lp.b0 + lp.b1 + lp.b2, 1.0f + lp.a1 + lp.a2, 1e-6f);
    BiquadSection hp;
    designBiquad(hp, biquadHighPass, 1000, 44100, 1, 0);
    EXPECT_NEAR(hp.b0 + hp.b1 + hp.b2, 0.0f, 1e-6f);

    BiquadSection peak;
    designBiquad(peak, biquadPeaking, 1000, 44100, 1, 0);
    // At 0 dB the peaking numerator equals its denominator, so each output equals its input.
    EXPECT_EQ(peak.b0, 1.0f);
    EXPECT_EQ(peak.b1, peak.a1);
    EXPECT_EQ(peak.b2, peak.a2);
    float y = 0.0f;
    for (float x : { 0.5f, -0.25f, 1.0f, 0.0f, 0.125f })
    {
        y = peak.process(x);
        EXPECT_NEAR(y, x, 1e-6f);
    }

    // A redesign keeps the history; unknown types change nothing.
    for (int i = 0; i < 100; ++i)
        lp.process(1.0f);
    const BiquadSection before = lp;
    // designBiquad replaces only the coefficients and keeps the x and y history, so a redesign in
    // mid-stream does not reset the filter state.
    designBiquad(lp, biquadLowPass, 5000, 44100, 1, 0);
    EXPECT_EQ(lp.y1, before.y1);
    EXPECT_EQ(lp.x1, before.x1);
    EXPECT_NE(lp.b0, before.b0);
    const BiquadSection designed = lp;
    // Design indices 9 and -1 are unknown; designBiquad returns false and leaves the coefficients
    // as designed.
    EXPECT_FALSE(designBiquad(lp, 9, 1000, 44100, 1, 0));
    EXPECT_FALSE(designBiquad(lp, -1, 1000, 44100, 1, 0));
    EXPECT_EQ(lp.b0, designed.b0);
    EXPECT_EQ(lp.a2, designed.a2);
}

TEST(Biquad, DirectFormOneMatchesADoubleReference)
{
    BiquadSection s;
    designBiquad(s, biquadLowPass, 2000, 48000, 1, 0);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < 2000; ++n)
    {
        const float x = static_cast<float>(std::sin(n * 0.37) * 0.8);
        // The reference is y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 in double with float input.
        // process must stay within 1e-5 of it for all 2000 samples of a 0.8-amplitude sine.
        const double ref = s.b0 * double(x) + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = ref;
        ASSERT_NEAR(s.process(x), ref, 1e-5) << n;
    }
}
