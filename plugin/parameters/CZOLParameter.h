#pragma once
#include "HostParameterWrite.h"
#include <juce_audio_processors/juce_audio_processors.h>

class CZOL;

// A host parameter that writes one float field of the engine's
// InstrumentSettings whenever its value changes, has the engine re-apply its
// settings and asks an open editor to refresh. One way only: the engine's
// settings are never read back into the parameter. HostParameterWrite gives
// the threads.
class CZOLParameter : public juce::AudioParameterFloat, public HostParameterWrite
{
public:
    // skew 1 is linear; below 1 the host's normalised value v gives
    // minimum + (maximum - minimum) * v^(1 / skew).
    CZOLParameter(CZOL* processor, int number, const juce::String& name, const juce::String& label,
                  float minimum, float maximum, float defaultValue, float* target, float skew = 1.0f);
    ~CZOLParameter() override;

    // The InstrumentSettings field it writes, as an offset in the record.
    const uint32_t offset;

protected:
    void valueChanged(float newValue) override;
};
