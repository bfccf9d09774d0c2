#include "parameters/CZOLParameter.h"
#include "HostParameterWrite.h"

CZOLParameter::CZOLParameter(CZOL* owner, int number, const juce::String& name, const juce::String& label,
                             float minimum, float maximum, float defaultValue, float* field, float skew)
    : juce::AudioParameterFloat(juce::ParameterID(juce::String(number), 0), name,
                                juce::NormalisableRange<float>(minimum, maximum, 0.0f, skew), defaultValue,
                                juce::AudioParameterFloatAttributes()
                                    .withLabel(label)
                                    .withCategory(juce::AudioProcessorParameter::genericParameter)),
      processor(owner),
      target(field)
{
}

CZOLParameter::~CZOLParameter() = default;

void CZOLParameter::valueChanged(float newValue)
{
    HostParameterWrite::store(processor, target, newValue);
}
