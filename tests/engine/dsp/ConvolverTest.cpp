/*
 * Checks three FFT convolvers from the fftconvolver library against a direct double-precision
 * convolution and against each other: ImprovConv (fed one sample at a time), the block-based
 * Convolver, and HeadTailConvolver (fed runs of any length). It also checks how each splits a
 * response into stages and segments, and how trailing samples below about 1e-6 are trimmed. Every
 * test builds noise from TestSignals with a fixed seed, so each run sees the same inputs. The two
 * helpers here give the reference output and the error measure that most of the tests share.
 */
#include "dsp/Convolver.h"
#include "dsp/HeadTailConvolver.h"
#include "dsp/ImprovConv.h"
#include "TestSignals.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Direct convolution in double precision. With `sampled` set, only the
// outputs around every 128-sample block boundary (which includes every stage
// boundary), the first 300 and every fifth one are computed; the others are
// marked NaN and skipped by the comparison.
std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& h, bool sampled = false)
{
    // The output has the input's length, and each y[t] sums only the taps reaching back to sample
    // 0. So the first outputs are a partial convolution, just as a convolver starting from silence
    // would give.
    std::vector<double> y(x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t)
    {
        const size_t phase = t % 128;
        // Outputs at phases 0, 1, 126 and 127 of each 128-sample block are always computed. Beyond
        // those, only t below 300 and every fifth t are kept. This cuts the O(n·taps) cost for
        // long responses while still covering every seam where a stage or block hands over.
        if (sampled && t >= 300 && phase > 1 && phase < 126 && t % 5 != 0)
        {
            y[t] = std::nan("");
            continue;
        }
        const size_t taps = std::min(h.size(), t + 1);
        double acc = 0.0;
        for (size_t k = 0; k < taps; ++k)
            acc += static_cast<double>(h[k]) * static_cast<double>(x[t - k]);
        y[t] = acc;
    }
    return y;
}

double worstRelativeError(const std::vector<float>& got, const std::vector<double>& expected)
{
    double largest = 0.0, worst = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        if (std::isnan(expected[i]))
            continue;
        largest = std::max(largest, std::fabs(expected[i]));
        worst = std::max(worst, std::fabs(expected[i] - static_cast<double>(got[i])));
    }
    // The worst absolute error is scaled by the largest expected magnitude, not by each sample's
    // own value. Outputs near zero therefore do not blow up the ratio.
    return worst / largest;
}
}

// Lengths on both sides of the head / first tail / tail boundaries (4,096 and
// 8,192 samples), fed sample by sample, against direct convolution.
TEST(ImprovConv, MatchesDirectConvolutionAcrossStageBoundaries)
{
    // The lengths sit on either side of the 4,096 and 8,192 boundaries. The input is three lengths
    // plus 777 samples long, so the output runs well past the response's end. Each length has its
    // own seeds, so each case sees different noise.
    for (size_t length : { size_t(100), size_t(4096), size_t(4274), size_t(8192), size_t(8193), size_t(13000) })
    {
        SCOPED_TRACE(length);
        const std::vector<float> h = TestSignals::uniformNoise(length, static_cast<unsigned>(length));
        const std::vector<float> x = TestSignals::uniformNoise(3 * length + 777, static_cast<unsigned>(length + 1));
        fftconvolver::ImprovConv conv;
        conv.init(h.data(), h.size());
        std::vector<float> y(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            conv.process(x[i], y[i]);
        EXPECT_LE(worstRelativeError(y, directConvolution(x, h, true)), 1e-6);
    }
}

// An impulse reproduces the trimmed response from the very first sample, with
// silence after it, through all three stages.
TEST(ImprovConv, ImpulseGivesTheTrimmedResponse)
{
    std::vector<float> h = TestSignals::uniformNoise(12000, 5);
    for (size_t i = 11000; i < h.size(); ++i)
        h[i] = (i % 2 == 0 ? 1 : -1) * 0.9e-6f;  // below the trimming threshold
    fftconvolver::ImprovConv conv;
    conv.init(h.data(), h.size());
    EXPECT_EQ(128u, conv.getHeadBlockSize());
    EXPECT_EQ(4096u, conv.getTailBlockSize());
    EXPECT_EQ(4096u, conv.getTailConvolver().getBlockSize());
    EXPECT_EQ(1u, conv.getTailConvolver().getSegmentCount());  // 2,808 samples

    const size_t total = 20000;
    float worst = 0.0f;
    for (size_t i = 0; i < total; ++i)
    {
        float y = 0.0f;
        conv.process(i == 0 ? 1.0f : 0.0f, y);
        // Past the trimmed length, the expected output is exact silence, not the small values that
        // were cut.
        const float expected = i < 11000 ? h[i] : 0.0f;
        worst = std::max(worst, std::fabs(y - expected));
    }
    EXPECT_LE(worst, 1e-6f);
}

TEST(ImprovConv, StagesForTheCabinetLength)
{
    const std::vector<float> h = TestSignals::uniformNoise(4274, 9);
    fftconvolver::ImprovConv conv;
    conv.init(h.data(), h.size());
    // For 4,274 samples, 32 head segments of 128 take the first 4,096. The remaining 178 need two
    // 128-sample first-tail segments. Nothing reaches 8,192, so the last stage stays empty.
    EXPECT_EQ(32u, conv.getHeadConvolver().getSegmentCount());
    EXPECT_EQ(128u, conv.getFirstTailConvolver().getBlockSize());
    EXPECT_EQ(2u, conv.getFirstTailConvolver().getSegmentCount());
    EXPECT_EQ(0u, conv.getTailConvolver().getSegmentCount());
}

TEST(ImprovConv, NegligibleResponseGivesSilence)
{
    // Every sample, including the −0.99e-6 one, is under the threshold, so the whole response
    // trims away. init still reports success.
    std::vector<float> h(5000, 0.9e-6f);
    h[7] = -0.99e-6f;
    fftconvolver::ImprovConv conv;
    EXPECT_TRUE(conv.init(h.data(), h.size()));
    EXPECT_EQ(0u, conv.getHeadConvolver().getSegmentCount());
    const std::vector<float> x = TestSignals::uniformNoise(9000, 3);
    for (float v : x)
    {
        // Presetting y to 1 shows that process writes a zero and does not leave its output
        // untouched.
        float y = 1.0f;
        conv.process(v, y);
        ASSERT_EQ(0.0f, y);
    }

    fftconvolver::Convolver plain;
    EXPECT_TRUE(plain.init(64, h.data(), h.size()));
    EXPECT_EQ(0u, plain.getSegmentCount());
    std::vector<float> y(100, 1.0f);
    plain.process(x.data(), y.data(), y.size());
    for (float v : y)
        ASSERT_EQ(0.0f, v);
}

TEST(Convolver, BlockSizeRoundsUpToAPowerOfTwo)
{
    const std::vector<float> h = TestSignals::uniformNoise(1000, 2);
    fftconvolver::Convolver conv;
    // A block of 100 rounds up to 128, and the segment size is twice that. 1,000 taps over
    // 128-sample blocks need ceil(7.8) = 8 segments.
    EXPECT_TRUE(conv.init(100, h.data(), h.size()));
    EXPECT_EQ(128u, conv.getBlockSize());
    EXPECT_EQ(256u, conv.getSegmentSize());
    EXPECT_EQ(8u, conv.getSegmentCount());
    // A zero block size is refused and leaves no segments.
    EXPECT_FALSE(conv.init(0, h.data(), h.size()));
    EXPECT_EQ(0u, conv.getSegmentCount());
    conv.init(128, h.data(), 128);
    EXPECT_EQ(1u, conv.getSegmentCount());
    conv.reset();
    EXPECT_EQ(0u, conv.getBlockSize());
}

// Calls of any length, across block boundaries, give what single samples give;
// an in-place call gives the same too.
TEST(Convolver, ChunkedCallsMatchSingleSamples)
{
    const std::vector<float> h = TestSignals::uniformNoise(1000, 11);
    const std::vector<float> x = TestSignals::uniformNoise(5000, 12);
    fftconvolver::Convolver single, chunked;
    single.init(100, h.data(), h.size());
    chunked.init(100, h.data(), h.size());

    std::vector<float> expected(x.size()), got(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        single.process(&x[i], &expected[i], 1);
    const size_t pattern[] = { 7, 300, 1, 129, 64 };
    // got starts as a copy of x, so each call below reads and writes the same buffer. This is the
    // in-place case.
    got = x;
    size_t pos = 0;
    for (size_t step = 0; pos < x.size(); ++step)
    {
        // The chunk lengths repeat 7, 300, 1, 129, 64, which falls on and around the 128-sample
        // block edges. The last chunk is cut short at the input's end.
        const size_t n = std::min(pattern[step % 5], x.size() - pos);
        chunked.process(got.data() + pos, got.data() + pos, n);
        pos += n;
    }
    float largest = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        largest = std::max(largest, std::fabs(expected[i]));
        worst = std::max(worst, std::fabs(expected[i] - got[i]));
    }
    EXPECT_LE(worst, 1e-5f * largest);
    // The single-sample path is also held to direct convolution, so the chunked path is not just
    // compared with another wrong answer.
    EXPECT_LE(worstRelativeError(expected, directConvolution(x, h)), 1e-6);
}

// The direct head plus once-per-block tail, fed in runs of uneven lengths,
// against direct convolution and against the per-sample two-stage convolver;
// a run split differently gives the same bits.
TEST(HeadTailConvolver, MatchesDirectAndTwoStageConvolutionForAnyRunLength)
{
    for (size_t length : { size_t(1), size_t(100), size_t(128), size_t(129), size_t(4274), size_t(8193) })
    {
        SCOPED_TRACE(length);
        const std::vector<float> h = TestSignals::uniformNoise(length, static_cast<unsigned>(length + 7));
        const std::vector<float> x = TestSignals::uniformNoise(2 * length + 1500, static_cast<unsigned>(length + 8));
        fftconvolver::HeadTailConvolver conv;
        conv.init(h.data(), h.size());
        // The first 128 taps are handled by the direct head. The rest go into ceil((length − 128)
        // / 128) tail segments: 129 gives 1 and 4,274 gives 33.
        EXPECT_EQ(length > 128 ? (length - 128 + 127) / 128 : 0, conv.getTailConvolver().getSegmentCount());
        std::vector<float> y(x.size());
        // These uneven run lengths, some above and some below 128, make the runs cross block
        // boundaries at shifting phases.
        const size_t runs[] = { 1, 7, 128, 3, 300, 64, 513, 2 };
        for (size_t done = 0, r = 0; done < x.size(); ++r)
        {
            const size_t n = std::min(runs[r % 8], x.size() - done);
            conv.process(x.data() + done, y.data() + done, n);
            done += n;
        }
        EXPECT_LE(worstRelativeError(y, directConvolution(x, h, true)), 1e-6);

        fftconvolver::ImprovConv reference;
        reference.init(h.data(), h.size());
        fftconvolver::HeadTailConvolver single;
        single.init(h.data(), h.size());
        float worst = 0.0f, peak = 0.0f;
        for (size_t i = 0; i < x.size(); ++i)
        {
            float expected = 0.0f, got = 0.0f;
            reference.process(x[i], expected);
            single.process(&x[i], &got, 1);
            worst = std::max(worst, std::fabs(expected - got));
            peak = std::max(peak, std::fabs(expected));
            // Exact equality with the run-fed output shows that where the input is split does not
            // change a single bit.
            ASSERT_EQ(got, y[i]) << i;
        }
        // The two-stage ImprovConv only has to agree within 1e-6 of its peak, because its FFT
        // stages round differently.
        EXPECT_LE(worst, 1e-6f * peak);
    }
}

TEST(HeadTailConvolver, ImpulseGivesTheTrimmedResponseAndNegligibleGivesSilence)
{
    std::vector<float> h = TestSignals::uniformNoise(1000, 4);
    // With samples from 900 on below the threshold, getLength reports 900.
    for (size_t i = 900; i < h.size(); ++i)
        h[i] = 0.9e-6f;
    fftconvolver::HeadTailConvolver conv;
    conv.init(h.data(), h.size());
    EXPECT_EQ(900u, conv.getLength());
    std::vector<float> y(1500);
    std::vector<float> x(1500, 0.0f);
    x[0] = 1.0f;
    conv.process(x.data(), y.data(), x.size());
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(i < 900 ? h[i] : 0.0f, y[i], 1e-6f) << i;

    std::vector<float> quiet(5000, 0.9e-6f);
    // The same object is initialised again with a response that is negligible throughout. Its
    // length becomes 0, and even the impulse still in x gives silence.
    conv.init(quiet.data(), quiet.size());
    EXPECT_EQ(0u, conv.getLength());
    std::vector<float> out(300, 1.0f);
    conv.process(x.data(), out.data(), out.size());
    for (float v : out)
        ASSERT_EQ(0.0f, v);
}
