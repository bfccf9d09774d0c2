#include "effects/MEffectChain.h"
#include <cmath>

namespace
{
// Defaults of the effect values, taken by a value that is not a number.
constexpr float defaultDistortionDrive = 1.0f;
constexpr float defaultDistortionGain = 0.7f;
constexpr float defaultMix = 0.5f;
constexpr float defaultDelayFeedback = 0.01f;
constexpr float defaultChorusRate = 0.5f;
constexpr float defaultChorusDepth = 0.5f;
constexpr float defaultReverbSize = 0.6f;
constexpr float defaultReverbDamping = 1.0f;
constexpr float defaultReverbWidth = 0.7f;

float unitValue(float value, float fallback) noexcept
{
    if (!std::isfinite(value))
        return fallback;
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

constexpr int32_t divisors[14] = { 0, 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };
} // namespace

MEffectChain::MEffectChain()
{
    // The stages build themselves with their own defaults; the engine passes
    // its rate through setSampleRate before the first frame.
}

MEffectChain::~MEffectChain()
{
    chorus.freeBuffers();
}

void MEffectChain::setTempo(float bpm, int32_t unit) noexcept
{
    tempo = bpm;
    beatUnit = unit;
}

double MEffectChain::delayTimeFor(int32_t division, float freeTime, float bpm, int32_t unit) noexcept
{
    if (division >= 1 && division <= 13 && bpm > 0.0f)
        return static_cast<double>(unit) * 60.0 / static_cast<double>(bpm) / static_cast<double>(divisors[division]);
    return static_cast<double>(freeTime);
}

void MEffectChain::setSampleRate(double rate)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;
    sampleRate = rate;
    reverb.setSampleRate(rate);
    chorus.setSampleRate(static_cast<float>(rate));
    for (MAmpChannel* channel : { &distortionLeft, &distortionRight, &cabinetLeft, &cabinetRight })
        channel->resetAntiAliasFilter();
    delay.clear();
    reverb.reset();
    delay.setMixRampSteps(static_cast<int>(std::floor(std::fmin(rate * 0.01, 1.0e6))));
    delay.designFilters(rate);
}

void MEffectChain::process(float* left, float* right, int count) noexcept
{
    if (count <= 0)
        return;
    // Values that are not finite numbers enter no stage (as in processSample).
    for (int i = 0; i < count; ++i)
    {
        if (!std::isfinite(left[i]))
            left[i] = 0.0f;
        if (!std::isfinite(right[i]))
            right[i] = 0.0f;
    }
    if (distortionOn)
    {
        for (int i = 0; i < count; ++i)
            distortionLeft.processDistortion(left[i]);
        for (int i = 0; i < count; ++i)
            distortionRight.processDistortion(right[i]);
    }
    if (cabinetOn)
    {
        cabinetLeft.processCabinet(left, count);
        cabinetRight.processCabinet(right, count);
    }
    if (delayOn)
    {
        for (int i = 0; i < count; ++i)
        {
            delay.processSample(left[i], right[i]);
            left[i] = delay.getLeftOutput();
            right[i] = delay.getRightOutput();
        }
    }
    if (chorusOn)
        for (int i = 0; i < count; ++i)
            chorus.processSample(left[i], right[i]);
    if (reverbOn)
    {
        reverb.processStereo(left, right, count);
        // Its combs and all-passes feed back: a value that is not a finite
        // number would stay in them for good.
        bool finite = true;
        for (int i = 0; i < count; ++i)
            finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        if (!finite)
            reverb.reset();
    }
}

void MEffectChain::reset() noexcept
{
    // The cabinet's convolver keeps its short tail (its clearing reallocates).
    distortionLeft.clearDriveFilterState();
    distortionRight.clearDriveFilterState();
    delay.clear();
    delay.clearFilterHistory();
    chorus.clear();
    reverb.reset();
}

void MEffectChain::applySettings(InstrumentSettings& settings) noexcept
{
    distortionOn = settings.distortionEnabled != 0;
    delayOn = settings.delayEnabled != 0;
    chorusOn = settings.chorusEnabled != 0;
    reverbOn = settings.reverbEnabled != 0;

    // The send turns the reverb on with fixed room settings while the switch
    // is off; the record follows the send as it is (only the level the
    // reverb is given below is kept on 0..1).
    if (settings.reverbEnabled == 0)
    {
        const float send = settings.reverbSend;
        if (send > 0.0f)
        {
            reverbOn = true;
            settings.reverbMix = send;
            settings.reverbDamping = 1.0f;
            settings.reverbSize = 0.6f;
            settings.reverbWidth = 0.7f;
        }
    }

    if (distortionOn)
    {
        const float drive = unitValue(settings.distortionDrive, defaultDistortionDrive);
        const float gain = unitValue(settings.distortionGain, defaultDistortionGain);
        const float mix = unitValue(settings.distortionMix, defaultMix);
        for (MAmpChannel* channel : { &distortionLeft, &distortionRight })
        {
            channel->setDrive(drive, sampleRate);
            channel->setInputGain(gain);
            channel->setMix(mix);
        }
    }

    cabinetOn = settings.cabinetEnabled != 0;

    if (delayOn)
    {
        // A free time that is not a number keeps each line's length; a
        // negative one is no delay.
        float freeTime = settings.delayTime;
        const bool freeTimeUsable = std::isfinite(freeTime);
        if (freeTimeUsable && freeTime < 0.0f)
            freeTime = 0.0f;
        const int32_t divisionLeft = settings.delaySyncLeft;
        const int32_t divisionRight = settings.delaySyncRight;
        const double leftSeconds = delayTimeFor(divisionLeft, freeTime, tempo, beatUnit);
        const double rightSeconds = delayTimeFor(divisionRight, freeTime, tempo, beatUnit);
        auto usable = [freeTimeUsable](int32_t division, double seconds, float bpm) {
            const bool synced = division >= 1 && division <= 13 && bpm > 0.0f;
            return (synced || freeTimeUsable) && !std::isnan(seconds);
        };
        // Negative is no delay; anything far past the 8-second lines stays
        // past them without leaving the float range.
        auto clampTime = [](double seconds) {
            return seconds < 0.0 ? 0.0f : (seconds > 1.0e6 ? 1.0e6f : static_cast<float>(seconds));
        };
        if (usable(divisionLeft, leftSeconds, tempo))
            delay.setLeftTime(clampTime(leftSeconds), sampleRate);
        if (usable(divisionRight, rightSeconds, tempo))
            delay.setRightTime(clampTime(rightSeconds), sampleRate);
        delay.setFeedback(unitValue(settings.delayFeedback, defaultDelayFeedback));
        delay.setMix(unitValue(settings.delayMix, defaultMix));
    }

    if (chorusOn)
    {
        float rate = settings.chorusRate;
        if (!std::isfinite(rate))
            rate = defaultChorusRate;
        const float nyquist = static_cast<float>(sampleRate / 2.0);
        rate = rate < 0.0f ? 0.0f : (rate > nyquist ? nyquist : rate);
        const float rightRate = static_cast<float>(1.2 * static_cast<double>(rate));
        chorus.getLeftOscillator().setFrequency(rate);
        chorus.getRightOscillator().setFrequency(rightRate > nyquist ? nyquist : rightRate);
        chorus.setDepth(unitValue(settings.chorusDepth, defaultChorusDepth));
        chorus.setMix(unitValue(settings.chorusMix, defaultMix));
    }

    if (reverbOn)
    {
        juce::Reverb::Parameters parameters;
        const float wet = unitValue(settings.reverbMix, defaultMix);
        parameters.roomSize = unitValue(settings.reverbSize, defaultReverbSize);
        parameters.damping = unitValue(settings.reverbDamping, defaultReverbDamping);
        parameters.wetLevel = wet;
        parameters.dryLevel = 1.0f - wet;
        parameters.width = unitValue(settings.reverbWidth, defaultReverbWidth);
        parameters.freezeMode = 0.0f;
        reverb.setParameters(parameters);
    }
}
