#include "parameters/CZOLBoolParameter.h"
#include "CZOL.h"

CZOLBoolParameter::CZOLBoolParameter(CZOL* owner, int number, const juce::String& name, bool defaultValue,
                                     int32_t* field)
    : juce::AudioParameterBool(juce::ParameterID(juce::String(number), 0), name, defaultValue),
      HostParameterWrite(owner),
      target(field)
{
}

CZOLBoolParameter::~CZOLBoolParameter() = default;

void CZOLBoolParameter::valueChanged(bool on)
{
    deliver(on ? 1u : 0u);
}

void CZOLBoolParameter::writeEngine(uint32_t bits)
{
    if (target == nullptr)
        return;
    *target = static_cast<int32_t>(bits);
    // Tells the delegate, which refreshes an open editor.
    owner->engine.updateSettings();
}
