#include "CZOLParameter.h"
#include "CZOL.h"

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
    if (processor == nullptr)
        return;
    bool refreshed = false;
    if (target != nullptr && processor->lockEngineForHostWrite())
    {
        *target = newValue;
        // Tells the delegate, which refreshes an open editor.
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
