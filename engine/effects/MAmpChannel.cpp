/*
 * Processes samples through an oversampled drive stage and, separately, a cabinet convolution.
 * Each input is linearly interpolated into n sub-samples, which pass through a ramped input gain,
 * a bilinear-transformed second-order drive filter, the interpolated diode curve and an anti-alias
 * filter; the last sub-sample is mixed with the dry input. The constructor does the allocation and
 * table building.
 */
#include "effects/MAmpChannel.h"
#include "effects/CabinetImpulse.h"
#include "effects/DiodeClipperCurve.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

float interpolateOptimal2x(float f, float yMinus1, float y0, float y1, float y2) noexcept
{
    // Evaluates, by Horner's rule, a cubic in z = f - 0.5 between y0 and y1, built from the even
    // and odd sums of the inner and outer point pairs.
    const float z = f - 0.5f;
    const float even1 = y1 + y0, odd1 = y1 - y0;
    const float even2 = y2 + yMinus1, odd2 = y2 - yMinus1;
    const float c0 = even1 * 0.45868972f + even2 * 0.04131402f;
    const float c1 = odd1 * 0.48068026f + odd2 * 0.17577925f;
    const float c2 = even2 * 0.24614027f - even1 * 0.246185f;
    const float c3 = odd2 * 0.10174986f - odd1 * 0.36030924f;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

namespace
{
constexpr size_t impulseBytes = sizeof(float) * CabinetImpulse::length;  // a multiple of 32
static_assert(impulseBytes % 32 == 0, "aligned allocation needs a multiple of the alignment");
}

MAmpChannel::MAmpChannel()
{
    curve = DiodeClipperCurve::table();

    impulse = static_cast<float*>(std::aligned_alloc(32, impulseBytes));
    if (impulse == nullptr)
        throw std::bad_alloc();
    std::memset(impulse, 0, impulseBytes);

    n = oversampling;
    sampleRate = 44100.0f;
    driveRamp.reset(rampSteps);
    driveRamp.setCurrentAndTargetValue(0.99f);
    // Because lastDriveValue starts equal to the ramp's value, setDrive below redesigns the filter
    // only if advancing the ramp moves it off 0.99.
    lastDriveValue = 0.99f;
    setDrive(0.9f, 44100.0);

    outputGain = outputGainValue;
    inputGain.reset(rampSteps);
    inputGain.setCurrentAndTargetValue(0.0f);
    // Input gain and mix start at 0 and ramp toward 1, so the wet path fades in.
    inputGain.setTargetValue(1.0f);
    mix.reset(rampSteps);
    mix.setCurrentAndTargetValue(0.0f);
    mix.setTargetValue(1.0f);

    antiAlias.design(22050.0f, 352800.0f);
    clearDriveFilterState();
    loadCabinetImpulse();
}

MAmpChannel::~MAmpChannel()
{
    std::free(impulse);
    convolver.reset();
}

void MAmpChannel::setDrive(float drive, double rate) noexcept
{
    // Out-of-range drives would move the gain stage's poles outside the
    // designed range (a negative resistance beyond 1): keep it on 0..1.
    if (!(drive >= 0.0f))
        drive = 0.0f;
    else if (drive > 1.0f)
        drive = 1.0f;

    driveRamp.setTargetValue(drive);
    const float advanced = driveRamp.getNextValue();
    // The ramp's next value only decides whether to redesign. An unchanged value keeps the old
    // filter and the old sampleRate, and the design itself uses the clamped target.
    if (advanced == lastDriveValue)
        return;
    sampleRate = static_cast<float>(rate);
    lastDriveValue = advanced;
    designDriveFilter(drive, rate);
}

void MAmpChannel::designDriveFilter(float drive, double rate) noexcept
{
    const float r1f = 4700.0f + (1.0f - drive) * 1000000.0f;
    const double r1 = static_cast<double>(r1f);
    const double r2 = 1000000.0;
    const double c1 = 0.047e-6;
    const double c2 = 10e-12;
    // The analog response (1 + b1s s + b2s s^2)/(1 + a1s s + a2s s^2) has gain 1 at DC and at high
    // frequencies, and b1s/a1s at 1/sqrt(b2s): about 204 at drive 1 (r1 = 4700) and 2.0 at drive
    // 0.
    const double b1s = c1 * (r1 + r2) + c2 * r2;
    const double a1s = c1 * r1 + c2 * r2;
    const double b2s = c1 * c2 * r1 * r2;
    const double a2s = b2s;
    // Bilinear transform at the oversampled rate, s = k (1 - z^-1)/(1 + z^-1). Multiplying through
    // by (1 + z^-1)^2 gives the unnormalised coefficients, so processDistortion divides by a0.
    const double k = 2.0 * static_cast<double>(n) * rate;
    const double k2 = k * k;
    driveFilter.b0 = static_cast<float>(1.0 + b1s * k + b2s * k2);
    driveFilter.b1 = static_cast<float>(2.0 - 2.0 * b2s * k2);
    driveFilter.b2 = static_cast<float>(1.0 - b1s * k + b2s * k2);
    driveFilter.a0 = static_cast<float>(1.0 + a1s * k + a2s * k2);
    driveFilter.a1 = static_cast<float>(2.0 - 2.0 * a2s * k2);
    driveFilter.a2 = static_cast<float>(1.0 - a1s * k + a2s * k2);
}

void MAmpChannel::processDistortion(float& sample) noexcept
{
    // A value that is not a finite number enters as silence: it would stay
    // in the drive filter, and in the next frame's sub-samples, for good.
    const float x = std::isfinite(sample) ? sample : 0.0f;
    const float p = previousInput;
    const float fn = static_cast<float>(n);
    DriveFilter& d = driveFilter;
    // Only the last sub-sample leaves the stage; the filters see them all.
    float last = 0.0f;
    for (int i = 1; i <= n; ++i)
    {
        // Sub-sample n equals x, so each frame continues from the previous one; with n = 4, p = 0
        // and x = 1 the sub-samples are 0.25, 0.5, 0.75 and 1.
        const float u = p + static_cast<float>(i) * (x - p) / fn;
        const float g = inputGain.getNextValue();
        const float v = g * 1.5f * u;
        const float y = (d.b0 * v + d.b1 * d.x1 + d.b2 * d.x2 - d.a1 * d.y1 - d.a2 * d.y2) / d.a0;
        d.x2 = d.x1;
        d.x1 = v;
        d.y2 = d.y1;
        d.y1 = y;

        // The curve's index stays inside the table whatever the filter holds:
        // NaN reads the centre (0), everything else is clamped to +-4.5.
        float clamped = y;
        if (!(clamped == clamped))
            clamped = 0.0f;
        clamped = std::min(4.5f, std::max(-4.5f, clamped));
        // After the clamp, t lies in 500..9500, and k stays in 1..9998 so curve[k - 1] to curve[k
        // + 2] exist. y = 1.2345 gives t of about 6234.5, k = 6234 and f of about 0.5.
        const float t = clamped * 1000.0f + 5000.0f;
        int k = static_cast<int>(std::floor(t));
        k = std::min(DiodeClipperCurve::size - 3, std::max(1, k));
        const float f = t - static_cast<float>(k);
        const float s = f == 0.0f ? curve[k]
                                  : interpolateOptimal2x(f, curve[k - 1], curve[k], curve[k + 1], curve[k + 2]);
        last = antiAlias.process(s);
    }
    // A filter state that overflowed starts again from rest.
    if (!std::isfinite(d.y1) || !std::isfinite(d.y2))
        clearDriveFilterState();
    previousInput = x;
    const float m = mix.getNextValue();
    sample = (1.0f - m) * x + m * (last * outputGain) * 0.38f;
}

void MAmpChannel::processCabinet(float& sample) noexcept
{
    // Because convolution is linear, the two scalings combine to an overall gain of 0.054.
    float x = sample * 0.02f;
    convolver.process(&x, &x, 1);
    sample = x * 2.7f;
}

void MAmpChannel::processCabinet(float* samples, int count) noexcept
{
    if (count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        samples[i] = samples[i] * 0.02f;
    convolver.process(samples, samples, static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[i] = samples[i] * 2.7f;
}

void MAmpChannel::resetAntiAliasFilter() noexcept
{
    // Uses the rate stored by setDrive's last redesign: the cutoff is half that rate, running at n
    // times it.
    antiAlias.design(sampleRate / 2.0f, static_cast<float>(n) * sampleRate);
    clearDriveFilterState();
}

void MAmpChannel::clearDriveFilterState() noexcept
{
    driveFilter.x1 = 0.0f;
    driveFilter.x2 = 0.0f;
    driveFilter.y1 = 0.0f;
    driveFilter.y2 = 0.0f;
}

void MAmpChannel::loadCabinetImpulse()
{
    // The convolver's init runs here, during construction, on the aligned copy.
    std::memcpy(impulse, CabinetImpulse::samples, impulseBytes);
    convolver.init(impulse, static_cast<size_t>(CabinetImpulse::length));
}
