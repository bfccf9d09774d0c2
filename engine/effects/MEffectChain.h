#pragma once
#include "records/InstrumentSettings.h"
#include "effects/MAmpChannel.h"
#include "effects/MChorus.h"
#include "effects/MStereoDelay.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <cstdint>

// The instrument's effects unit on the main output pair: distortion, cabinet,
// delay, chorus and reverb, in that order, each behind its own switch. The
// render calls process once per run of frames (stage by stage over the run);
// processSample is the same chain one frame at a time, with the same result.
// applySettings, setSampleRate and setTempo are serialised with the render by
// the engine and take no lock.
class MEffectChain
{
public:
    MEffectChain();
    ~MEffectChain();

    MEffectChain(const MEffectChain&) = delete;
    MEffectChain& operator=(const MEffectChain&) = delete;

    // Resets the stages for a new rate without re-applying the settings: the
    // delay lines keep their lengths in samples and the chorus oscillators run
    // at 0.7 and 0.9 Hz until the next applySettings.
    void setSampleRate(double rate);

    // Stores the tempo and beat unit; re-applies nothing by itself.
    void setTempo(float bpm, int32_t beatUnit) noexcept;

    // Switches and parameters from the settings. Values reach the stages
    // sanitised; the record is only written by the reverb send, which rewrites
    // the four reverb fields while the reverb switch is off.
    void applySettings(InstrumentSettings& settings) noexcept;

    // Silences the tails (delay and chorus lines, reverb) without touching any
    // parameter or switch.
    void reset() noexcept;

    // One frame through the enabled stages, in place.
    inline void processSample(float& left, float& right) noexcept
    {
        // Values that are not finite numbers enter no stage: several keep
        // what they are fed for a long time (the cabinet) or for good.
        if (!std::isfinite(left))
            left = 0.0f;
        if (!std::isfinite(right))
            right = 0.0f;
        if (distortionOn)
        {
            distortionLeft.processDistortion(left);
            distortionRight.processDistortion(right);
        }
        if (cabinetOn)
        {
            cabinetLeft.processCabinet(left);
            cabinetRight.processCabinet(right);
        }
        if (delayOn)
        {
            delay.processSample(left, right);
            left = delay.getLeftOutput();
            right = delay.getRightOutput();
        }
        if (chorusOn)
            chorus.processSample(left, right);
        if (reverbOn)
        {
            reverb.processStereo(&left, &right, 1);
            // Its combs and all-passes feed back: a value that is not a finite
            // number would stay in them for good.
            if (!std::isfinite(left) || !std::isfinite(right))
                reverb.reset();
        }
    }

    // count frames through the enabled stages, in place, each stage over the
    // whole run before the next. The stages keep no state between each other,
    // so the values equal those of processSample frame by frame.
    void process(float* left, float* right, int count) noexcept;

    // Delay time of one line for a division (1..13) at the given tempo and
    // beat unit, in seconds; the free time for any other division or a tempo
    // that is not above 0.
    static double delayTimeFor(int32_t division, float freeTime, float bpm, int32_t beatUnit) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getTempo() const noexcept { return tempo; }
    int32_t getBeatUnit() const noexcept { return beatUnit; }
    bool isDistortionOn() const noexcept { return distortionOn; }
    bool isCabinetOn() const noexcept { return cabinetOn; }
    bool isDelayOn() const noexcept { return delayOn; }
    bool isChorusOn() const noexcept { return chorusOn; }
    bool isReverbOn() const noexcept { return reverbOn; }
    const MStereoDelay& getDelay() const noexcept { return delay; }
    const MChorus& getChorus() const noexcept { return chorus; }
    const juce::Reverb& getReverb() const noexcept { return reverb; }
    const MAmpChannel& getDistortionChannel(int side) const noexcept { return side == 0 ? distortionLeft : distortionRight; }
    const MAmpChannel& getCabinetChannel(int side) const noexcept { return side == 0 ? cabinetLeft : cabinetRight; }

private:
    juce::Reverb reverb;
    MStereoDelay delay;
    MAmpChannel distortionLeft;
    MAmpChannel distortionRight;
    MAmpChannel cabinetLeft;
    MAmpChannel cabinetRight;
    MChorus chorus;
    double sampleRate = 48000.0;
    bool distortionOn = false;
    bool delayOn = false;
    bool chorusOn = false;
    bool reverbOn = false;
    bool cabinetOn = false;
    float tempo = 120.0f;
    int32_t beatUnit = 4;
};
