/*
 * Tests MAmpChannel's distortion path (a drive-dependent gain filter, a precomputed clipper curve,
 * an input gain and a wet/dry mix) and its cabinet convolution, each against a reference computed
 * here. The curve table is checked against a long-double bisection of its equation, and the
 * designed drive filter against the analogue stage's response evaluated at the same frequencies.
 * settle feeds a constant input and returns the final output. The last test passes one random
 * signal through MEffectChain and through two separate channels, distortion then cabinet, and
 * requires bit-identical output.
 */
#include "effects/CabinetImpulse.h"
#include "effects/DiodeClipperCurve.h"
#include "records/InstrumentSettings.h"
#include "effects/MAmpChannel.h"
#include "dsp/ImprovConv.h"
#include "effects/MEffectChain.h"
#include "effects/MOnePoleLowPass.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Bisection in long double, independent of the table's own solver.
long double bisectCurve(long double u)
{
    // Solves mid + 0.02 sinh(mid / 0.026) = u by halving [-6, 6] 200 times. The left side always
    // rises with mid, so the root stays inside the bracket, and 200 halvings exceed long double
    // precision.
    long double lo = -6.0L, hi = 6.0L;
    for (int i = 0; i < 200; ++i)
    {
        const long double mid = 0.5L * (lo + hi);
        if (mid + 0.02L * std::sinh(mid / 0.026L) < u)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5L * (lo + hi);
}

// Returns only the last of frames outputs, so the drive and mix ramps and the filter history have
// had time to settle.
float settle(MAmpChannel& channel, float input, int frames)
{
    float out = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        out = input;
        channel.processDistortion(out);
    }
    return out;
}

std::complex<double> driveFilterResponse(const MAmpChannel::DriveFilter& f, double hz, double rate)
{
    // z1 is e^(-i w), that is z^-1 on the unit circle, so the ratio below is H(z) = (b0 + b1 z^-1
    // + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2).
    const std::complex<double> z1 = std::polar(1.0, -2.0 * 3.14159265358979323846 * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    return (double(f.b0) + double(f.b1) * z1 + double(f.b2) * z2) / (double(f.a0) + double(f.a1) * z1 + double(f.a2) * z2);
}

std::complex<double> analogueGainStage(double drive, double hz)
{
    // r1 runs from 1004700 at drive 0 down to 4700 at drive 1, so the mid-band gain rises from
    // about 2.0 to about 214.
    const double r1 = 4700.0 + (1.0 - drive) * 1e6, r2 = 1e6, c1 = 0.047e-6, c2 = 10e-12;
    const std::complex<double> s(0.0, 2.0 * 3.14159265358979323846 * hz);
    // H(s) = 1 + s c1 r2 / ((1 + s r1 c1)(1 + s r2 c2)): this is 1 at DC, and the added term falls
    // away again above the r2 c2 corner.
    return 1.0 + s * c1 * r2 / ((1.0 + s * r1 * c1) * (1.0 + s * r2 * c2));
}
}

TEST(DiodeClipperCurve, TableSolvesItsEquation)
{
    const float* curve = DiodeClipperCurve::table();
    for (int k = 0; k < DiodeClipperCurve::size; ++k)
    {
        // Entry k solves the equation at u = (k - 5000) / 1000, so entry 5000 is u = 0 and entry
        // 10000 - k mirrors entry k.
        const long double u = static_cast<long double>(k - 5000) / 1000.0L;
        const float expected = static_cast<float>(bisectCurve(u));
        // The allowed error is one unit in the last place of the expected float.
        ASSERT_LE(std::fabs(curve[k] - expected), std::nextafter(std::fabs(expected), 1.0f) - std::fabs(expected))
            << "entry " << k;
        ASSERT_EQ(curve[k], -curve[10000 - k]);
        if (k > 0)
        {
            ASSERT_GT(curve[k], curve[k - 1]);
        }
    }
    EXPECT_EQ(0.0f, curve[5000]);
    // The central difference over u = +-0.001 estimates the slope at the origin: 1 / (1 + 0.02 /
    // 0.026) = 0.5652.
    EXPECT_NEAR(0.5652f, (curve[5001] - curve[4999]) / 0.002f, 1e-4f);
    EXPECT_NEAR(0.045099f, curve[5100], 1e-6f);
    EXPECT_NEAR(0.116517f, curve[6000], 1e-6f);
    EXPECT_NEAR(0.12795958f, curve[6500], 1e-7f);
    EXPECT_NEAR(0.157912f, curve[9500], 1e-6f);
    EXPECT_NEAR(0.16073039f, curve[10000], 1e-7f);
    // A second call returns the same table pointer.
    EXPECT_EQ(DiodeClipperCurve::table(), curve);
}

TEST(MOnePoleLowPass, CoefficientsAtHalfTheBaseRate)
{
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        MOnePoleLowPass filter;
        // Both arguments scale with the rate, and the expected coefficients are the same at all
        // three rates. Because b0 equals b1, the filter has a zero at Nyquist.
        filter.design(rate / 2.0f, 8.0f * rate);
        EXPECT_NEAR(0.16591068f, filter.getB0(), 1e-6f);
        EXPECT_EQ(filter.getB0(), filter.getB1());
        EXPECT_NEAR(-0.66817868f, filter.getA1(), 1e-6f);
        float y = 0.0f;
        for (int i = 0; i < 200; ++i)
            y = filter.process(1.0f);
        // DC gain (b0 + b1) / (1 + a1) = 0.33182 / 0.33182 = 1, so a step settles to 1.
        EXPECT_NEAR(1.0f, y, 1e-5f);
    }
}

// The designed gain stage against the analogue circuit: DC gain 1, mid-band
// gain 1 + R2/R1 (bilinear warping is small at the 8x rate). The coefficients
// are large single-precision values, so the DC gain is 1 only to about 0.4%.
TEST(MAmpChannel, GainStageFollowsTheCircuit)
{
    MAmpChannel channel;
    for (float drive : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE(drive);
        for (int i = 0; i < 1000; ++i)  // until the ramp has settled
            channel.setDrive(drive, 44100.0);
        // This extra call runs after the ramp has settled, so the filter it leaves matches the
        // final drive.
        channel.setDrive(drive, 44100.0);
        const MAmpChannel::DriveFilter f = channel.getDriveFilter();
        // 352800 is 8 x 44100.
        EXPECT_NEAR(1.0, std::abs(driveFilterResponse(f, 0.0, 352800.0)), 0.01);
        for (double hz : { 100.0, 1000.0, 3000.0, 8000.0 })
        {
            const double got = std::abs(driveFilterResponse(f, hz, 352800.0));
            const double expected = std::abs(analogueGainStage(drive, hz));
            EXPECT_NEAR(expected, got, 0.01 * expected) << hz << " Hz";
        }
    }
}

TEST(MAmpChannel, DriveIsClampedToTheUnitRange)
{
    // NaN maps to drive 0 and infinity to drive 1. Each case is compared with a second channel
    // given the clamped value directly.
    const struct { float given, used; } cases[] = { { 2.0f, 1.0f }, { -1.0f, 0.0f }, { NAN, 0.0f }, { INFINITY, 1.0f } };
    for (const auto& c : cases)
    {
        MAmpChannel a, b;
        a.setDrive(c.given, 48000.0);
        b.setDrive(c.used, 48000.0);
        EXPECT_EQ(a.getDriveFilter().b0, b.getDriveFilter().b0) << c.given;
        EXPECT_EQ(a.getDriveFilter().a0, b.getDriveFilter().a0) << c.given;
        EXPECT_EQ(a.getLastDriveValue(), b.getLastDriveValue()) << c.given;
        EXPECT_TRUE(std::isfinite(a.getDriveFilter().b2));
    }
}

// While the drive ramp moves, every call redesigns for its rate; once it has
// settled, a call with the same drive changes nothing, the rate included.
TEST(MAmpChannel, RateFollowsOnlyWhileTheDriveRampMoves)
{
    MAmpChannel channel;
    EXPECT_EQ(44100.0f, channel.getSampleRate());
    const float firstB0 = channel.getDriveFilter().b0;
    channel.setDrive(0.5f, 48000.0);
    EXPECT_EQ(48000.0f, channel.getSampleRate());
    // The drive moves away from its initial value, so this call redesigns the filter at the new
    // rate.
    EXPECT_NE(firstB0, channel.getDriveFilter().b0);
    channel.setDrive(0.5f, 96000.0);
    EXPECT_EQ(96000.0f, channel.getSampleRate());
    for (int i = 0; i < 500; ++i)
        channel.setDrive(0.5f, 96000.0);
    EXPECT_EQ(0.5f, channel.getLastDriveValue());
    const float settledB0 = channel.getDriveFilter().b0;
    channel.setDrive(0.5f, 22050.0);
    EXPECT_EQ(96000.0f, channel.getSampleRate());
    EXPECT_EQ(settledB0, channel.getDriveFilter().b0);
}

TEST(MAmpChannel, SettledOutputForConstantInputs)
{
    {
        MAmpChannel channel;
        channel.setDrive(1.0f, 44100.0);
        channel.setInputGain(1.0f);
        channel.setMix(1.0f);
        // At full drive, gain and mix, a settled input of +-1 gives +-0.302523. The two results
        // mirror each other, as the curve is odd.
        EXPECT_NEAR(0.302523f, settle(channel, 1.0f, 4000), 1e-4f);
        EXPECT_NEAR(-0.302523f, settle(channel, -1.0f, 4000), 1e-4f);
    }
    {
        // Far beyond the curve's clamp: the wet part saturates at curve(4.5).
        MAmpChannel channel;
        channel.setDrive(1.0f, 44100.0);
        // Inputs 50 and -1e6 give the same magnitude, which shows the lookup clamps rather than
        // extrapolating.
        EXPECT_NEAR(0.373336f, settle(channel, 50.0f, 4000), 1e-4f);
        EXPECT_NEAR(-0.373336f, settle(channel, -1e6f, 4000), 1e-4f);
    }
    {
        MAmpChannel channel;
        // Silence in gives exactly zero out, with no offset from the filter or the curve.
        EXPECT_EQ(0.0f, settle(channel, 0.0f, 4000));
    }
}

TEST(MAmpChannel, MixZeroPassesTheInputBitForBit)
{
    MAmpChannel channel;
    channel.setMix(0.0f);
    // Running rampSteps + 10 frames lets the mix ramp reach 0 before the bit-exact check begins.
    settle(channel, 0.0f, MAmpChannel::rampSteps + 10);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    for (int i = 0; i < 2000; ++i)
    {
        const float x = dist(rng);
        float y = x;
        channel.processDistortion(y);
        ASSERT_EQ(x, y);
    }
}

// A NaN poisons the gain stage's history; the curve lookup must stay inside
// the table, and with the wet path only the output stays finite (silent).
TEST(MAmpChannel, NonFiniteInputKeepsTheLookupInsideTheTable)
{
    MAmpChannel channel;
    // Settling first means the NaN and the infinities arrive after the ramps have finished.
    settle(channel, 0.1f, MAmpChannel::rampSteps + 10);
    for (float bad : { NAN, INFINITY, -INFINITY })
    {
        float y = bad;
        channel.processDistortion(y);
    }
    for (int i = 0; i < 100; ++i)
    {
        float y = 0.25f;
        channel.processDistortion(y);
        ASSERT_TRUE(std::isfinite(y));
    }
}

TEST(CabinetImpulse, TableHasTheStatedShape)
{
    const float* h = CabinetImpulse::samples;
    // Each listed integer divided by 32768 must equal the stored float exactly.
    const int head[] = { -139, -210, -317, -506, -774, -1082, -1194, -892, -236, 758,
                         2630, 5831, 10439, 16241, 22687, 28669, 32364, 32125, 28238, 22700 };
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(static_cast<float>(head[i]) / 32768.0f, h[i]) << i;
    int peak = 0, last = -1;
    for (int i = 0; i < CabinetImpulse::length; ++i)
    {
        const float scaled = h[i] * 32768.0f;
        // Every sample must be a whole multiple of 1/32768, with magnitude at most 32767/32768.
        ASSERT_EQ(std::nearbyint(scaled), scaled) << i;
        ASSERT_LE(std::fabs(scaled), 32767.0f);
        if (std::fabs(h[i]) > std::fabs(h[peak]))
            peak = i;
        // last ends at the final sample with magnitude of at least 1e-6; 4273 makes the effective
        // length 4274.
        if (std::fabs(h[i]) >= 0.000001f)
            last = i;
    }
    EXPECT_EQ(16, peak);
    EXPECT_NEAR(0.98767f, h[16], 1e-5f);
    EXPECT_EQ(4273, last);

    const struct { double hz, db; } response[] = { { 200.0, 27.0 }, { 1000.0, 20.0 }, { 12000.0, -18.0 } };
    for (const auto& r : response)
    {
        std::complex<double> sum = 0.0;
        for (int i = 0; i < CabinetImpulse::length; ++i)
            sum += double(h[i]) * std::polar(1.0, -2.0 * 3.14159265358979323846 * r.hz * i / 44100.0);
        EXPECT_NEAR(r.db, 20.0 * std::log10(std::abs(sum)), 2.0) << r.hz << " Hz";
    }
}

TEST(MAmpChannel, CabinetImpulseResponse)
{
    MAmpChannel channel;
    // The convolver length equals the table length of 4274, and its tail part uses 33 segments of
    // 128 samples.
    EXPECT_EQ(4274u, channel.getConvolver().getLength());
    EXPECT_EQ(128u, channel.getConvolver().getTailConvolver().getBlockSize());
    EXPECT_EQ(33u, channel.getConvolver().getTailConvolver().getSegmentCount());
    // The impulse buffer must start on a 32-byte boundary.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(channel.getImpulse()) % 32);

    float worst = 0.0f;
    for (int i = 0; i < 6000; ++i)
    {
        float y = i == 0 ? 1.0f : 0.0f;
        channel.processCabinet(y);
        // An impulse must come back as the table scaled by 0.054; running 6000 frames also checks
        // silence after sample 4273.
        const float expected = i < CabinetImpulse::length ? 0.054f * CabinetImpulse::samples[i] : 0.0f;
        worst = std::max(worst, std::fabs(y - expected));
        if (i == 0)
        {
            EXPECT_NEAR(0.054f * -139.0f / 32768.0f, y, 1e-6f);
        }
        if (i == 16)
        {
            EXPECT_NEAR(0.054f * 0.98767f, y, 1e-6f);
        }
    }
    EXPECT_LE(worst, 1e-6f);
}

// The cabinet against the two-stage per-sample convolver it replaces (same
// scaling around it), over loud noise in runs of uneven lengths: within 1e-6.
TEST(MAmpChannel, CabinetStaysWithinAMillionthOfTheTwoStageConvolver)
{
    MAmpChannel channel;
    fftconvolver::ImprovConv reference;
    reference.init(CabinetImpulse::samples, CabinetImpulse::length);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(20000);
    for (float& v : x)
        v = dist(rng);
    std::vector<float> y = x;
    // Run lengths of 1, 7 and 33 break the signal across block boundaries at uneven points. The
    // six lengths repeat until all 20000 samples are processed, and the last run is cut short.
    const int runs[] = { 512, 1, 7, 4096, 33, 128 };
    for (int done = 0, r = 0; done < static_cast<int>(y.size()); ++r)
    {
        const int n = std::min(runs[r % 6], static_cast<int>(y.size()) - done);
        channel.processCabinet(y.data() + done, n);
        done += n;
    }
    float worst = 0.0f, peak = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        float expected = 0.0f;
        // Scaling by 0.02 before and 2.7 after gives 0.054 overall, the factor the impulse test
        // expects.
        reference.process(x[i] * 0.02f, expected);
        expected *= 2.7f;
        peak = std::max(peak, std::fabs(expected));
        worst = std::max(worst, std::fabs(expected - y[i]));
    }
    // A peak above 0.3 shows the comparison was made on a loud signal, not on one close to zero.
    EXPECT_GT(peak, 0.3f);
    EXPECT_LE(worst, 1e-6f);
}

// In the effect chain the distortion pair runs before the cabinet pair, each
// side on its own channels.
TEST(MAmpChannel, EffectChainRunsDistortionThenCabinet)
{
    InstrumentSettings s;
    // Zeroing every field first means only the flags and values set below are in effect.
    std::memset(&s, 0, sizeof s);
    s.distortionEnabled = 1;
    s.cabinetEnabled = 1;
    s.distortionDrive = 0.8f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.6f;
    auto chain = std::make_unique<MEffectChain>();
    chain->applySettings(s);
    ASSERT_TRUE(chain->isDistortionOn() && chain->isCabinetOn());

    auto distortion = std::make_unique<MAmpChannel>();
    auto cabinet = std::make_unique<MAmpChannel>();
    distortion->setDrive(0.8f, chain->getSampleRate());
    distortion->setInputGain(0.7f);
    distortion->setMix(0.6f);

    std::mt19937 rng(21);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 3000; ++i)
    {
        const float x = dist(rng);
        float left = x, right = 0.0f;
        chain->processSample(left, right);
        float expected = x;
        distortion->processDistortion(expected);
        cabinet->processCabinet(expected);
        ASSERT_EQ(expected, left) << i;
        // The right input is 0 and must stay exactly 0, so no left signal crosses over to it.
        ASSERT_EQ(0.0f, right) << i;
    }
}
