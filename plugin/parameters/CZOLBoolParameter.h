#pragma once
#include "HostParameterWrite.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdint>

class CZOL;

// A host switch that writes one int32 field of the engine's InstrumentSettings
// (1 on, 0 off) whenever it changes, has the engine re-apply its settings and
// asks an open editor to refresh (see HostParameterWrite for the threads).
class CZOLBoolParameter : public juce::AudioParameterBool, public HostParameterWrite
{
public:
    CZOLBoolParameter(CZOL* processor, int number, const juce::String& name, bool defaultValue, int32_t* target);
    ~CZOLBoolParameter() override;

    // The InstrumentSettings field it writes, as an offset in the record.
    const uint32_t offset;

protected:
    void valueChanged(bool on) override;
};
