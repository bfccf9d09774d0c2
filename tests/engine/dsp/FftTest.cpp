/*
 * Checks audiofft::R4Fft, which turns N real samples (N a power of two) into N/2 + 1 real and
 * imaginary bins, against a long-double DFT, against signals with known spectra, and across
 * repeated init calls. Each test calls init before fft or ifft. The forward helper fills both
 * outputs with a sentinel first, so any bin the transform leaves unwritten fails the comparisons.
 * ifft reads the same half spectrum and scales by 1/N, so a forward transform followed by ifft
 * gives back the input.
 */
#include "dsp/R4Fft.h"
#include "TestSignals.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Half spectrum of an N-point real signal, bins 0 through N/2: N = 8 gives 5 entries in re and 5
// in im.
struct Spectrum
{
    std::vector<float> re, im;
};

Spectrum forward(audiofft::R4Fft& fft, const std::vector<float>& x)
{
    Spectrum s;
    // 123 is a sentinel, so a bin the transform skips cannot pass, including im[0] and im[N/2],
    // which must end up exactly zero.
    s.re.assign(x.size() / 2 + 1, 123.0f);
    s.im.assign(x.size() / 2 + 1, 123.0f);
    fft.fft(x.data(), s.re.data(), s.im.data());
    return s;
}
}

// Every size against a plain DFT in long double (kernel e^(-2 pi i j k / N)),
// and the inverse back to the input.
TEST(R4Fft, MatchesTheDiscreteFourierTransformAtEverySize)
{
    const long double twoPi = 2.0L * 3.141592653589793238462643383279502884L;
    // Twelve sizes, 4 through 8192, doubling each time.
    for (size_t n = 4; n <= 8192; n *= 2)
    {
        SCOPED_TRACE(n);
        const std::vector<float> x = TestSignals::uniformNoise(n, static_cast<unsigned>(n));
        audiofft::R4Fft fft;
        fft.init(n);
        const Spectrum s = forward(fft, x);

        // Twiddles of the plain DFT from one exact table, so the reference
        // itself stays accurate at 8192 points.
        std::vector<long double> cosTable(n), sinTable(n);
        for (size_t i = 0; i < n; ++i)
        {
            cosTable[i] = std::cos(twoPi * static_cast<long double>(i) / static_cast<long double>(n));
            sinTable[i] = std::sin(twoPi * static_cast<long double>(i) / static_cast<long double>(n));
        }
        std::vector<long double> refRe(n / 2 + 1), refIm(n / 2 + 1);
        long double largest = 0;
        for (size_t k = 0; k <= n / 2; ++k)
        {
            long double sr = 0, si = 0;
            // index tracks j*k mod N by adding k and wrapping, so the lookup needs no large
            // product: N = 8, k = 3 visits 0, 3, 6, 1, 4, 7, 2, 5.
            size_t index = 0;
            for (size_t j = 0; j < n; ++j)
            {
                sr += x[j] * cosTable[index];
                // Subtracting the sine term gives the e^(-i...) kernel, which fixes the sign
                // convention the transform must match.
                si -= x[j] * sinTable[index];
                index += k;
                if (index >= n)
                    index -= n;
            }
            refRe[k] = sr;
            refIm[k] = si;
            largest = std::max(largest, std::hypot(sr, si));
        }
        long double worst = 0;
        for (size_t k = 0; k <= n / 2; ++k)
        {
            worst = std::max(worst, std::fabs(refRe[k] - s.re[k]));
            worst = std::max(worst, std::fabs(refIm[k] - s.im[k]));
        }
        // The worst error is measured against the largest bin magnitude rather than per bin, so
        // bins near zero do not demand an impossible relative accuracy.
        EXPECT_LE(static_cast<double>(worst / largest), 1e-6);
        // For real input the DC and Nyquist bins are real, and the transform must write an exact
        // zero there.
        EXPECT_EQ(0.0f, s.im[0]);
        EXPECT_EQ(0.0f, s.im[n / 2]);

        std::vector<float> back(n, 99.0f);
        fft.ifft(back.data(), s.re.data(), s.im.data());
        float worstBack = 0;
        for (size_t j = 0; j < n; ++j)
            worstBack = std::max(worstBack, std::fabs(back[j] - x[j]));
        EXPECT_LE(worstBack, 1e-6f);
    }
}

TEST(R4Fft, SignAndScalingConventions)
{
    const double pi = 3.14159265358979323846;
    for (size_t n : { size_t(4), size_t(8), size_t(16), size_t(256), size_t(8192) })
    {
        SCOPED_TRACE(n);
        audiofft::R4Fft fft;
        fft.init(n);
        // The tolerance grows with size: 1e-4 * 8192 is about 0.82 against expected values of up
        // to 8192.
        const float tolerance = 1e-4f * static_cast<float>(n);

        std::vector<float> impulse(n, 0.0f);
        impulse[0] = 1.0f;
        Spectrum s = forward(fft, impulse);
        for (size_t k = 0; k <= n / 2; ++k)
        {
            EXPECT_NEAR(1.0f, s.re[k], 1e-6f);
            EXPECT_NEAR(0.0f, s.im[k], 1e-6f);
        }

        std::vector<float> constant(n, 1.0f);
        s = forward(fft, constant);
        EXPECT_NEAR(static_cast<float>(n), s.re[0], tolerance);
        for (size_t k = 1; k <= n / 2; ++k)
        {
            EXPECT_NEAR(0.0f, s.re[k], tolerance);
            EXPECT_NEAR(0.0f, s.im[k], tolerance);
        }

        std::vector<float> cosine(n), sine(n), alternating(n);
        for (size_t j = 0; j < n; ++j)
        {
            cosine[j] = static_cast<float>(std::cos(2.0 * pi * static_cast<double>(j) / static_cast<double>(n)));
            sine[j] = static_cast<float>(std::sin(2.0 * pi * static_cast<double>(j) / static_cast<double>(n)));
            alternating[j] = (j % 2) == 0 ? 1.0f : -1.0f;
        }
        s = forward(fft, cosine);
        // A cosine at bin 1 splits into bins 1 and N - 1; only bin 1 is stored, so re[1] holds N/2
        // (8 for N = 16).
        EXPECT_NEAR(static_cast<float>(n) / 2, s.re[1], tolerance);
        EXPECT_NEAR(0.0f, s.im[1], tolerance);
        s = forward(fft, sine);
        // sin = (e^(i t) - e^(-i t)) / 2i, so under the negative-exponent kernel bin 1 holds -i
        // N/2.
        EXPECT_NEAR(-static_cast<float>(n) / 2, s.im[1], tolerance);
        EXPECT_NEAR(0.0f, s.re[1], tolerance);
        for (size_t k = 2; k <= n / 2; ++k)
        {
            EXPECT_NEAR(0.0f, s.re[k], tolerance);
            EXPECT_NEAR(0.0f, s.im[k], tolerance);
        }

        // The Nyquist bin is real and sits in re[N/2]; ifft reads it back from
        // there and scales by 1/N overall.
        s = forward(fft, alternating);
        EXPECT_NEAR(static_cast<float>(n), s.re[n / 2], tolerance);
        EXPECT_EQ(0.0f, s.im[n / 2]);
        EXPECT_NEAR(0.0f, s.re[0], tolerance);
        std::vector<float> re(n / 2 + 1, 0.0f), im(n / 2 + 1, 0.0f), out(n);
        // A Nyquist bin of N, divided by N, inverts to +1, -1, +1, ..., which must match the
        // alternating input.
        re[n / 2] = static_cast<float>(n);
        fft.ifft(out.data(), re.data(), im.data());
        for (size_t j = 0; j < n; ++j)
            EXPECT_NEAR(alternating[j], out[j], 1e-6f);
        re.assign(n / 2 + 1, 0.0f);
        re[0] = 2.0f;
        fft.ifft(out.data(), re.data(), im.data());
        // A lone DC value of 2 inverts to 2/N at every sample, about 0.000244 for N = 8192; only
        // the final sample is checked, with a tight bound.
        EXPECT_NEAR(2.0f / static_cast<float>(n), out[n - 1], 1e-9f);
    }
}

TEST(R4Fft, InitKeepsTablesForTheSameSizeAndRebuildsForAnother)
{
    audiofft::R4Fft fft;
    EXPECT_EQ(0u, fft.getSize());
    fft.init(256);
    const double* table = fft.getTable();
    fft.init(256);
    // Same size again: the table pointer stays the same.
    EXPECT_EQ(table, fft.getTable());
    fft.init(64);
    EXPECT_EQ(64u, fft.getSize());
    std::vector<float> x = TestSignals::uniformNoise(64, 7), out(64);
    Spectrum s = forward(fft, x);
    fft.ifft(out.data(), s.re.data(), s.im.data());
    for (size_t j = 0; j < 64; ++j)
        EXPECT_NEAR(x[j], out[j], 1e-6f);
    // init(0) leaves the size reported as 0.
    fft.init(0);
    EXPECT_EQ(0u, fft.getSize());
}
