/*
 * Builds the processor's host parameters as three top-level groups (instrument, effects,
 * per-group) and hands them to the processor. Instrument and effect parameters get the address of
 * a field in the engine's InstrumentSettings, which their constructors keep as an offset;
 * per-group parameters get a code and a group index instead. The numbers passed in become the
 * parameter IDs, and the order of the addChild and addParameterGroup calls is the order in which
 * the parameters are listed.
 */
#include "parameters/CZOLParameterTree.h"
#include "CZOL.h"
#include "parameters/CZOLBoolParameter.h"
#include "parameters/CZOLGroupParameter.h"
#include "parameters/CZOLParameter.h"
#include "records/SettingsBounds.h"
#include <initializer_list>
#include <memory>

namespace
{
using Group = juce::AudioProcessorParameterGroup;

// The third argument is the separator JUCE puts between nested group names.
std::unique_ptr<Group> makeGroup(const juce::String& id, const juce::String& name)
{
    return std::make_unique<Group>(id, name, "-");
}

// An effect value: range 0 to 1, default 0, no label.
std::unique_ptr<CZOLParameter> effectValue(CZOL& p, int number, const juce::String& name, float* target)
{
    return std::make_unique<CZOLParameter>(&p, number, name, juce::String(), 0.0f, 1.0f, 0.0f, target);
}

std::unique_ptr<CZOLBoolParameter> effectSwitch(CZOL& p, int number, const juce::String& name, int32_t* target)
{
    return std::make_unique<CZOLBoolParameter>(&p, number, name, false, target);
}

// One value of an effect group: number becomes its parameter ID, and target is the settings field
// it writes.
struct EffectValueRow
{
    int number;
    const char* name;
    float* target;
};

// An effect's group: its switch, then its values in the order given.
std::unique_ptr<Group> effectGroup(CZOL& p, const juce::String& id, const juce::String& name, int switchNumber,
                                   const juce::String& switchName, int32_t* enabled,
                                   std::initializer_list<EffectValueRow> values)
{
    auto group = makeGroup(id, name);
    group->addChild(effectSwitch(p, switchNumber, switchName, enabled));
    for (const auto& value : values)
        group->addChild(effectValue(p, value.number, value.name, value.target));
    return group;
}
}

// Settings fields are addressed through this reference only while building; each parameter keeps
// its field as an offset.
void CZOLParameterTree::addTo(CZOL& p)
{
    InstrumentSettings& s = p.engine.getSettings();

    auto instrument = makeGroup("instrument", "Instrument Parameters");
    // IDs do not follow the listing order: Glide Time (1) comes third, after Gain (2) and Pan (3).
    instrument->addChild(std::make_unique<CZOLParameter>(&p, 2, "Gain", "dB", -60.0f, SettingsBounds::maxGainDb, 0.0f, &s.gain));
    instrument->addChild(std::make_unique<CZOLParameter>(&p, 3, "Pan", juce::String(), -1.0f, 1.0f, 0.0f, &s.pan));
    // The value is stored as it stands (0 to 1 millisecond).
    instrument->addChild(
        std::make_unique<CZOLParameter>(&p, 1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &s.glideTime, 0.2f));
    // With skew 0.2 the formula in CZOLParameter.h gives minimum + range * v^5, so a normalised
    // 0.5 gives 0.5^5 = 0.03125 and most of the host's travel covers the low end; the default is
    // the top, 1.
    instrument->addChild(std::make_unique<CZOLParameter>(&p, 10, "Filter Cutoff Frequency", juce::String(), 0.0f,
                                                         1.0f, 1.0f, &s.filterCutoff, 0.2f));
    instrument->addChild(std::make_unique<CZOLParameter>(&p, 4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &s.lfoRate));
    instrument->addChild(
        std::make_unique<CZOLParameter>(&p, 5, "LFO Depth", juce::String(), 0.0f, 1.0f, 1.0f, &s.lfoDepth));

    auto effects = makeGroup("fxs", "Effect Parameters");

    // Switches use IDs from 200 and effect values use IDs from 400.
    effects->addChild(effectGroup(p, "dist", "Distortion Parameters", 200, "Distortion Enable", &s.distortionEnabled,
                                  { { 400, "Distortion Drive", &s.distortionDrive },
                                    { 401, "Distortion Gain", &s.distortionGain },
                                    { 402, "Distortion Mix", &s.distortionMix } }));

    // Built by hand rather than with effectGroup, which gives every value the fixed 0 to 1 range:
    // Delay Time runs to SettingsBounds::maxDelayTime and carries the label s.
    auto delay = makeGroup("delay", "Delay Parameters");
    delay->addChild(effectSwitch(p, 201, "Delay Enable", &s.delayEnabled));
    delay->addChild(std::make_unique<CZOLParameter>(&p, 405, "Delay Time", "s", 0.0f, SettingsBounds::maxDelayTime, 0.0f, &s.delayTime));
    delay->addChild(effectValue(p, 406, "Delay Feedback", &s.delayFeedback));
    delay->addChild(effectValue(p, 407, "Delay Mix", &s.delayMix));
    effects->addChild(std::move(delay));

    // Chorus Mod (409) is listed before Chorus Frequency (408): the row order, not the ID, sets
    // the host order.
    effects->addChild(effectGroup(p, "chorus", "Chorus Parameters", 202, "Chorus Enable", &s.chorusEnabled,
                                  { { 409, "Chorus Mod", &s.chorusDepth },
                                    { 408, "Chorus Frequency", &s.chorusRate },
                                    { 410, "Chorus Mix", &s.chorusMix } }));

    effects->addChild(effectGroup(p, "reverb", "Reverb Parameters", 203, "Reverb Enable", &s.reverbEnabled,
                                  { { 411, "Reverb Size", &s.reverbSize },
                                    { 412, "Reverb Damping", &s.reverbDamping },
                                    { 413, "Reverb Width", &s.reverbWidth },
                                    { 414, "Reverb Mix", &s.reverbMix } }));

    // One per-group parameter; each of the ten group sub-groups gets one parameter per row.
    struct GroupRow
    {
        int code;
        const char* shortName;
        const char* label;
        float minimum, maximum, defaultValue;
    };
    // CZOLGroupParameter's constructor maps these codes to GroupSettings fields; the envelope
    // scales default to 1, and gain, pan and tune default to 0.
    static const GroupRow rows[] = {
        { CZOLGroupParameter::gainCode, "Gain", "dB", -60.0f, SettingsBounds::maxGainDb, 0.0f },
        { CZOLGroupParameter::panCode, "Pan", "", -1.0f, 1.0f, 0.0f },
        { CZOLGroupParameter::tuneCode, "Tune", "semitone", -SettingsBounds::maxGroupTune, SettingsBounds::maxGroupTune, 0.0f },
        { CZOLGroupParameter::attackCode, "Attack", "", 0.0f, SettingsBounds::maxEnvelopeScale, 1.0f },
        { CZOLGroupParameter::decayCode, "Decay", "", 0.0f, SettingsBounds::maxEnvelopeScale, 1.0f },
        { CZOLGroupParameter::sustainCode, "Sustain", "", 0.0f, SettingsBounds::maxEnvelopeScale, 1.0f },
        { CZOLGroupParameter::releaseCode, "Release", "", 0.0f, SettingsBounds::maxEnvelopeScale, 1.0f },
    };

    auto groups = makeGroup("groups", "Group Parameters");
    // k counts from 1 for the names, while the group index given to each parameter counts from 0:
    // k = 3 gives the sub-group id "Group 3 ", the name "Group 3  Parameters" with two blanks,
    // parameters named "Group 3 Gain" and so on, and group index 2.
    for (int k = 1; k <= numGroupsWithParameters; ++k)
    {
        // The ids and names keep their blanks as hosts have stored them.
        const juce::String prefix = "Group " + juce::String(k) + " ";
        auto group = makeGroup(prefix, prefix + " Parameters");
        for (const auto& row : rows)
            group->addChild(std::make_unique<CZOLGroupParameter>(&p, row.code, prefix + row.shortName,
                                                                 juce::String(row.label), row.minimum, row.maximum,
                                                                 row.defaultValue, k - 1));
        groups->addChild(std::move(group));
    }

    // The three groups go to the processor in this order, which is the top-level order hosts show.
    p.addParameterGroup(std::move(instrument));
    p.addParameterGroup(std::move(effects));
    p.addParameterGroup(std::move(groups));
}
