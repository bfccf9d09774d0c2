/*
 * Connects a host float parameter to one float field of the engine's settings: at construction the
 * field's address becomes an offset and the write target, and each later value change passes
 * newValue through bitsOf to deliver.
 */
#include "parameters/CZOLParameter.h"
#include "CZOL.h"
#include "control/EngineControl.h"

// A zero interval leaves the range continuous; skew shapes how the host's normalised value spreads
// from minimum to maximum.
CZOLParameter::CZOLParameter(CZOL* owner, int number, const juce::String& name, const juce::String& label,
                             float minimum, float maximum, float defaultValue, float* field, float skew)
    : juce::AudioParameterFloat(juce::ParameterID(juce::String(number), 0), name,
                                juce::NormalisableRange<float>(minimum, maximum, 0.0f, skew), defaultValue,
                                juce::AudioParameterFloatAttributes()
                                    .withLabel(label)
                                    .withCategory(juce::AudioProcessorParameter::genericParameter)),
      HostParameterWrite(owner),
      offset(settingsOffsetOf(field))
{
    // Re-applied there, which tells the delegate (an open editor refreshes).
    setTarget(settingsWrite(offset));
}

CZOLParameter::~CZOLParameter() = default;

void CZOLParameter::valueChanged(float newValue)
{
    deliver(bitsOf(newValue));
}
