/*
 * Bool host parameter: writes its state as 1 or 0 into an engine int32 field under the processor's
 * host-write lock and has the engine update its settings; without a field or the lock, it only
 * asks the engine's delegate to refresh.
 */
#include "CZOLBoolParameter.h"
#include "CZOL.h"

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
    if (processor == nullptr)
        return;
    bool refreshed = false;
    if (target != nullptr && processor->lockEngineForHostWrite())
    {
        *target = on ? 1 : 0;
        processor->engine.updateSettings();
        processor->unlockEngine();
        refreshed = true;
    }
    // Skipped while a load holds the engine: the parameter keeps its value
    // and the editor still refreshes.
    if (!refreshed)
        if (auto* delegate = processor->engine.getDelegate())
            delegate->settingsChanged();
}
