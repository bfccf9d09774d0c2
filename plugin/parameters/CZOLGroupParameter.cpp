#include "parameters/CZOLGroupParameter.h"
#include "CZOL.h"
#include "records/GroupSettings.h"
#include "control/EngineControl.h"
#include <cstddef>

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
    // The group at this index in whatever instrument is loaded when the value
    // is applied; an unknown code writes nothing (the offset is past the
    // record). The delegate hears of it also when there is no such group.
    uint32_t offset = ~0u;
    switch (parameterCode)
    {
        case gainCode: offset = offsetof(GroupSettings, gain); break;
        case attackCode: offset = offsetof(GroupSettings, attackScale); break;
        case decayCode: offset = offsetof(GroupSettings, decayScale); break;
        case sustainCode: offset = offsetof(GroupSettings, sustainScale); break;
        case releaseCode: offset = offsetof(GroupSettings, releaseScale); break;
        case panCode: offset = offsetof(GroupSettings, pan); break;
        case tuneCode: offset = offsetof(GroupSettings, tune); break;
        default: break;
    }
    if (parameterCode > 99)
    {
        EngineCommand write;
        write.kind = EngineCommand::Kind::groupField;
        write.flags = EngineCommand::reapplyFlag | EngineCommand::notifyFlag;
        write.index = groupIndex;
        write.offset = offset;
        setTarget(write);
    }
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
