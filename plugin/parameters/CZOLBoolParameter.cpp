/*
 * Connects a host on/off parameter to one int32 field of the engine's settings: the constructor
 * turns the field's address into an offset and sets the write target once, and each change hands 1
 * or 0 to deliver.
 */
#include "parameters/CZOLBoolParameter.h"
#include "CZOL.h"
#include "control/EngineControl.h"

CZOLBoolParameter::CZOLBoolParameter(CZOL* owner, int number, const juce::String& name, bool defaultValue,
                                     int32_t* field)
    : juce::AudioParameterBool(juce::ParameterID(juce::String(number), 0), name, defaultValue),
      HostParameterWrite(owner),
      offset(settingsOffsetOf(field))
{
    // Re-applied there, which tells the delegate (an open editor refreshes).
    setTarget(settingsWrite(offset));
}

CZOLBoolParameter::~CZOLBoolParameter() = default;

void CZOLBoolParameter::valueChanged(bool on)
{
    deliver(on ? 1u : 0u);
}
