#include "parameters/CZOLBoolParameter.h"
#include "HostParameterWrite.h"

CZOLBoolParameter::CZOLBoolParameter(CZOL* owner, int number, const juce::String& name, bool defaultValue,
                                     int32_t* field)
    : juce::AudioParameterBool(juce::ParameterID(juce::String(number), 0), name, defaultValue),
      processor(owner),
      target(field)
{
}

CZOLBoolParameter::~CZOLBoolParameter() = default;

void CZOLBoolParameter::valueChanged(bool on)
{
    HostParameterWrite::store(processor, target, on ? 1 : 0);
}
