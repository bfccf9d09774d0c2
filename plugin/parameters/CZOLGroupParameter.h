#pragma once
#include "HostParameterWrite.h"
#include <juce_audio_processors/juce_audio_processors.h>

class CZOL;

// A host parameter of one group: it writes one float field of the
// GroupSettings of the group at its index in the engine's current group list
// (whatever instrument is loaded), has that group recompute its zones, and
// asks an open editor to refresh. Its identifier is the group index and the
// code separated by a blank ("0 100"); the code is read back from there.
class CZOLGroupParameter : public juce::AudioParameterFloat, public HostParameterWrite
{
public:
    static constexpr int gainCode = 100;
    static constexpr int attackCode = 101;
    static constexpr int decayCode = 102;
    static constexpr int sustainCode = 103;
    static constexpr int releaseCode = 104;
    static constexpr int panCode = 106;
    static constexpr int tuneCode = 107;

    CZOLGroupParameter(CZOL* processor, int code, const juce::String& name, const juce::String& label,
                       float minimum, float maximum, float defaultValue, int groupIndex);
    ~CZOLGroupParameter() override;

    // The number at the start of the identifier's last blank-separated token
    // (0 when it has none); -1 when the identifier has no token at all.
    static int codeOfIdentifier(const juce::String& identifier);

    const int groupIndex;
    // The code read back from the identifier once, at construction: a value
    // change may arrive on the audio thread, where parsing would allocate.
    const int parameterCode;

protected:
    void valueChanged(float newValue) override;
};
