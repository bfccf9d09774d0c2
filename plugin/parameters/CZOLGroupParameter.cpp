#include "parameters/CZOLGroupParameter.h"
#include "CZOL.h"
#include "MGroup.h"

CZOLGroupParameter::CZOLGroupParameter(CZOL* owner, int code, const juce::String& name, const juce::String& label,
                                       float minimum, float maximum, float defaultValue, int index)
    : juce::AudioParameterFloat(juce::ParameterID(juce::String(index) + " " + juce::String(code), 0), name,
                                juce::NormalisableRange<float>(minimum, maximum, 0.0f, 1.0f), defaultValue,
                                juce::AudioParameterFloatAttributes()
                                    .withLabel(label)
                                    .withCategory(juce::AudioProcessorParameter::genericParameter)),
      HostParameterWrite(owner),
      groupIndex(index),
      parameterCode(codeOfIdentifier(getParameterID()))
{
}

CZOLGroupParameter::~CZOLGroupParameter() = default;

int CZOLGroupParameter::codeOfIdentifier(const juce::String& identifier)
{
    juce::StringArray tokens;
    tokens.addTokens(identifier, " ", "");
    tokens.removeEmptyStrings();
    if (tokens.isEmpty())
        return -1;
    const juce::String& last = tokens[tokens.size() - 1];
    // The decimal digits at its start; 0 when it starts with none.
    int code = 0;
    for (int i = 0; i < last.length() && juce::CharacterFunctions::isDigit(last[i]) && code < 100000; ++i)
        code = code * 10 + static_cast<int>(last[i] - '0');
    return code;
}

void CZOLGroupParameter::valueChanged(float newValue)
{
    if (owner == nullptr || parameterCode < 0)
        return;
    if (parameterCode > 99)
    {
        deliver(bitsOf(newValue));
        return;
    }
    // Nothing to write; the editor still refreshes. The engine's delegate is
    // the processor, which refreshes an open editor.
    if (auto* delegate = owner->engine.getDelegate())
        delegate->settingsChanged();
}

void CZOLGroupParameter::writeEngine(uint32_t bits)
{
    MInstrument& engine = owner->engine;
    MGroup* group = groupIndex >= 0 && groupIndex < engine.getNumGroups() ? engine.getGroup(groupIndex) : nullptr;
    if (group != nullptr)
    {
        float* field = nullptr;
        switch (parameterCode)
        {
            case gainCode: field = &group->settings.gain; break;
            case attackCode: field = &group->settings.attackScale; break;
            case decayCode: field = &group->settings.decayScale; break;
            case sustainCode: field = &group->settings.sustainScale; break;
            case releaseCode: field = &group->settings.releaseScale; break;
            case panCode: field = &group->settings.pan; break;
            case tuneCode: field = &group->settings.tune; break;
            default: break;
        }
        if (field != nullptr)
            *field = floatOf(bits);
        group->updateZones();
    }
    // Also when there is no such group.
    if (auto* delegate = engine.getDelegate())
        delegate->settingsChanged();
}
