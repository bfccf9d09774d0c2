/*
 * Connects the skin's controls to the engine. A table of knob rows maps each control id to an
 * instrument setting, a group setting or pitch bend, with a write conversion from the 0..1
 * position and a read conversion back. Buttons and combo boxes are dispatched by id in switches.
 * User input goes through writeById or storeChoice into EngineControl posts, tagged with the
 * group-list generation seen when the groups were picked. Notes and controllers go into the
 * engine's MIDI queue instead. The refresh methods run the other way: they copy values out of one
 * snapshot inside tryRead, then set the controls without notification, returning false when the
 * snapshot was busy.
 */
#include "ControlBindings.h"
#include "GroupSelector.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "control/EngineControl.h"
#include "RFader.h"
#include "records/SettingsBounds.h"
#include "UnitRange.h"
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

// A property kept on each momentary note button: true from the note-on it sent until the matching
// note-off, so presses and releases stay paired and held buttons can be released later.
const juce::Identifier ControlBindings::wasDownProperty("wasDown");
// A button with this name is ignored by buttonStateChanged, so changing its state plays no note.
const juce::String ControlBindings::reflectingName("reflecting");

namespace
{
// Status bytes with a zero channel nibble; queueMidiEvent gets the channel separately, and every
// call here passes channel 0.
constexpr int noteOnStatus = 0x90;
constexpr int noteOffStatus = 0x80;
constexpr int controllerStatus = 0xB0;
// The velocity of every note-on that a note button sends, whether toggling or momentary.
constexpr int buttonVelocity = 100;

// A stored integer setting from a position: truncated toward zero, within the
// int range (a position is 0..1, but nothing here may overflow).
int32_t truncatedInt(double v)
{
    // Written as a negated comparison so that NaN also fails it: NaN and anything at or below
    // -2^31 give INT32_MIN, and anything at or above 2^31-1 gives INT32_MAX. Only values strictly
    // between reach the cast, which truncates toward zero (-3.7 becomes -3).
    if (!(v > -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// Each write function turns a 0..1 control position into the stored value, and its read partner
// turns the stored value back into a position. For example, writeMilliseconds(0.25) stores 250 and
// readMilliseconds(250) shows 0.25.
double writeMilliseconds(double x) { return std::fabs(x * 1000.0); }
double readMilliseconds(double v) { return v / 1000.0; }
double writeGain(double x) { return fromUnitRange(static_cast<float>(x), -30.0f, SettingsBounds::maxGainDb); }
double readGain(double v) { return toUnitRange(static_cast<float>(v), -30.0f, SettingsBounds::maxGainDb); }
// Pan is centred on 0.5: position 0.75 stores 0.5, and readPan(0.5) gives 0.75 back; positions 0
// and 1 store -1 and +1.
double writePan(double x) { return (x - 0.5) * 2.0; }
double readPan(double v) { return (v + 1.0) * 0.5; }
// A position of 0.5 stores |0.501| * 20 = 10.02, and reading 10.02 gives 0.501, so the position
// comes back 0.001 higher than it was set.
double writeLfoRate(double x) { return std::fabs(x + 0.001) * 20.0; }
double readLfoRate(double v) { return v / 20.0; }
double writeMagnitude(double x) { return std::fabs(x); }
double same(double v) { return v; }
// Velocity limits are whole decibels: the converted value is truncated before it is stored through
// an int row.
double writeVelocityLow(double x) { return std::trunc(fromUnitRange(static_cast<float>(x), -60.0f, float(SettingsBounds::maxVelocityLowDb))); }
double readVelocityLow(double v) { return toUnitRange(static_cast<float>(v), -60.0f, float(SettingsBounds::maxVelocityLowDb)); }
double writeVelocityHigh(double x) { return std::trunc(fromUnitRange(static_cast<float>(x), float(SettingsBounds::minVelocityHighDb), float(SettingsBounds::maxVelocityHighDb))); }
double readVelocityHigh(double v) { return toUnitRange(static_cast<float>(v), float(SettingsBounds::minVelocityHighDb), float(SettingsBounds::maxVelocityHighDb)); }
// Bend 0 stores -1, 0.5 stores 0, 1 stores +1; readBend inverts it exactly.
double writeBend(double x) { return (x - 0.5) * 2.0; }
double readBend(double v) { return v * 0.5 + 0.5; }
// Position 0.5 stores trunc(63.5) = 63, which reads back as 63/127 ≈ 0.496.
double writeFixedVelocity(double x) { return std::trunc(x * 127.0); }
double readFixedVelocity(double v) { return v / 127.0; }
// Envelope scales span 0..2, so the double-click position 0.5 stores 1.0.
double writeScale(double x) { return 2.0 * x; }
double readScale(double v) { return v / 2.0; }
double writeDecayTime(double x) { return x * 1000.0; }
// Tune spans ±12: position 0.75 stores 6, and readTune(6) = 18/24 = 0.75.
double writeTune(double x) { return (x - 0.5) * 24.0; }
double readTune(double v) { return (v + 12.0) / 24.0; }

using T = ControlBindings::Target;
using R = ControlBindings::Reapply;
using IS = InstrumentSettings;
using GS = GroupSettings;
// The double-click position of the gain knobs, 1 - 6/36 ≈ 0.833 of the knob's travel.
constexpr double zeroDecibels = 1.0 - 6.0 / 36.0;

// Builds a row that writes a float of InstrumentSettings. The member pointer that does not match
// the target stays null, and readRow and writeRow pick the field only by target.
ControlBindings::KnobRow settingsRow(int id, float IS::*field, double (*write)(double), double (*read)(double),
                                     R reapply, double doubleClick)
{
    return { id, T::settingsFloat, field, nullptr, nullptr, write, read, reapply, doubleClick };
}

ControlBindings::KnobRow intRow(int id, int32_t IS::*field, double (*write)(double), double (*read)(double),
                                R reapply, double doubleClick)
{
    return { id, T::settingsInt, nullptr, field, nullptr, write, read, reapply, doubleClick };
}

ControlBindings::KnobRow groupRow(int id, float GS::*field, double (*write)(double), double (*read)(double),
                                  R reapply, double doubleClick)
{
    return { id, T::groupFloat, nullptr, nullptr, field, write, read, reapply, doubleClick };
}

// Effect rows store the position unchanged and always ask for the settings to be re-applied.
ControlBindings::KnobRow effectRow(int id, float IS::*field, double doubleClick)
{
    return settingsRow(id, field, same, same, R::settings, doubleClick);
}

// Ids 1..11 are instrument-wide, 100..107 act on the selected groups, and 400.. are effect
// parameters. The last value of each row is the knob's double-click position; -1 (row 11) means
// the knob gets no double-click return at all.
std::vector<ControlBindings::KnobRow> makeKnobRows()
{
    return {
        settingsRow(1, &IS::glideTime, writeMilliseconds, readMilliseconds, R::none, 0.5),
        settingsRow(2, &IS::gain, writeGain, readGain, R::settings, zeroDecibels),
        settingsRow(3, &IS::pan, writePan, readPan, R::settings, 0.5),
        settingsRow(4, &IS::lfoRate, writeLfoRate, readLfoRate, R::settings, 0.0),
        settingsRow(5, &IS::lfoDepth, writeMagnitude, same, R::none, 0.0),
        settingsRow(6, &IS::reverbSend, writeMagnitude, same, R::settings, 0.0),
        intRow(7, &IS::velocityLowDb, writeVelocityLow, readVelocityLow, R::settings, 0.0),
        intRow(8, &IS::velocityHighDb, writeVelocityHigh, readVelocityHigh, R::settings, 1.0),
        { 9, T::pitchBend, nullptr, nullptr, nullptr, writeBend, readBend, R::none, 0.5 },
        settingsRow(10, &IS::filterCutoff, same, same, R::settings, 1.0),
        intRow(11, &IS::fixedVelocity, writeFixedVelocity, readFixedVelocity, R::none, -1.0),
        groupRow(100, &GS::gain, writeGain, readGain, R::zones, zeroDecibels),
        groupRow(101, &GS::attackScale, writeScale, readScale, R::zones, 0.5),
        groupRow(102, &GS::decayScale, writeScale, readScale, R::zones, 0.5),
        groupRow(103, &GS::sustainScale, writeScale, readScale, R::zones, 0.5),
        groupRow(104, &GS::releaseScale, writeScale, readScale, R::zones, 0.5),
        groupRow(105, &GS::releaseTriggerDecay, writeDecayTime, readMilliseconds, R::zones, 0.0),
        groupRow(106, &GS::pan, writePan, readPan, R::zones, 0.5),
        groupRow(107, &GS::tune, writeTune, readTune, R::none, 0.5),
        effectRow(400, &IS::distortionDrive, 0.5),
        effectRow(401, &IS::distortionGain, 0.5),
        effectRow(402, &IS::distortionMix, 0.5),
        effectRow(405, &IS::delayTime, 0.25),
        effectRow(406, &IS::delayFeedback, 0.3),
        effectRow(407, &IS::delayMix, 0.5),
        effectRow(408, &IS::chorusRate, 0.5),
        effectRow(409, &IS::chorusDepth, 0.5),
        effectRow(410, &IS::chorusMix, 0.5),
        effectRow(411, &IS::reverbSize, 0.5),
        effectRow(412, &IS::reverbDamping, 0.5),
        effectRow(413, &IS::reverbWidth, 0.5),
        effectRow(414, &IS::reverbMix, 0.5),
    };
}

// The effect switches of toggling buttons 200..204.
const int32_t InstrumentSettings::*effectSwitch(int id)
{
    // Ids outside 200..204 give null, so callers use the result to test whether a button is an
    // effect switch.
    switch (id)
    {
        case 200: return &InstrumentSettings::distortionEnabled;
        case 201: return &InstrumentSettings::delayEnabled;
        case 202: return &InstrumentSettings::chorusEnabled;
        case 203: return &InstrumentSettings::reverbEnabled;
        case 204: return &InstrumentSettings::cabinetEnabled;
        default: return nullptr;
    }
}

// The instrument setting a combo box stores its choice in, with whether the
// settings are re-applied after it.
const int32_t InstrumentSettings::*comboSetting(int id, bool& reapply)
{
    // Set before the switch, so an id that has no setting leaves reapply false.
    reapply = id == 4 || id == 7 || id == 200 || id == 201;
    switch (id)
    {
        case 1: return &InstrumentSettings::interpolation;
        case 2: return &InstrumentSettings::velocityCurve;
        case 3: return &InstrumentSettings::playMode;
        case 4: return &InstrumentSettings::lfoShape;
        case 5: return &InstrumentSettings::lfoTarget;
        case 6: return &InstrumentSettings::lfoDepthSource;
        case 7: return &InstrumentSettings::filterType;
        case 200: return &InstrumentSettings::delaySyncLeft;
        case 201: return &InstrumentSettings::delaySyncRight;
        default: return nullptr;
    }
}

// Group-wide choices; null for any id other than 100..102.
const int32_t GroupSettings::*comboGroupSetting(int id)
{
    switch (id)
    {
        case 100: return &GroupSettings::activation;
        case 101: return &GroupSettings::zoneChoice;
        case 102: return &GroupSettings::outputBus;
        default: return nullptr;
    }
}

// Where a field lies in its record: what a hand-over names.
template <typename Field>
uint32_t settingsOffset(Field InstrumentSettings::*field)
{
    // Measures the offset on one default-made record per field type, built once on first use. Any
    // member pointer of that type then yields its byte offset, which is what the EngineControl
    // posts take instead of a pointer.
    static const InstrumentSettings probe {};
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(&(probe.*field))
                                 - reinterpret_cast<const uint8_t*>(&probe));
}

template <typename Field>
uint32_t groupOffset(Field GroupSettings::*field)
{
    static const GroupSettings probe {};
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(&(probe.*field))
                                 - reinterpret_cast<const uint8_t*>(&probe));
}

// Floats travel through the posts as their raw 32 bits; memcpy copies the bytes without breaking
// aliasing rules.
uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

int noteOf(const juce::Button& button)
{
    // The note comes from the button's property "10". A missing or non-numeric value gives 0,
    // which isSendableNote rejects, so such a button sends nothing; a bool true counts as note 1.
    const juce::var note = button.getProperties()["10"];
    return note.isInt() || note.isInt64() || note.isDouble() || note.isBool() ? static_cast<int>(note) : 0;
}

// Note 0 is excluded as well as anything above 127, so 0 can serve as "no note".
bool isSendableNote(int note) { return note >= 1 && note <= 127; }
} // namespace

ControlBindings::ControlBindings(MInstrument& instrument, Actions buttonActions)
    : engine(instrument), actions(std::move(buttonActions))
{
}

//==== The tables ============================================================

int ControlBindings::rowId(const juce::var& controlId)
{
    // Only an int var counts: a string, double or int64 id, and any negative int, all give -1,
    // which matches no row.
    if (!controlId.isInt())
        return -1;
    const int id = static_cast<int>(controlId);
    return id >= 0 ? id : -1;
}

int ControlBindings::rowIdOf(const juce::Component& control)
{
    // Every control keeps its id in the property "2"; rowId validates it.
    return rowId(control.getProperties()["2"]);
}

const std::vector<ControlBindings::KnobRow>& ControlBindings::knobRows()
{
    // Built once, on the first call; later calls return the same table.
    static const std::vector<KnobRow> rows = makeKnobRows();
    return rows;
}

// Linear search; the first row with the id wins, and null means the id has no knob row.
const ControlBindings::KnobRow* ControlBindings::findKnobRow(int id)
{
    for (const auto& row : knobRows())
        if (row.id == id)
            return &row;
    return nullptr;
}

// When the selector has any group selected below count, those groups are used in index order.
// Otherwise the current group is used alone if it lies in 0..count-1. Example: count 4, current 2,
// no selector gives {2}; current -1 gives {}, and group writes then go nowhere.
std::vector<int> ControlBindings::selectedGroups(const GroupSelector* selector, int count, int current)
{
    std::vector<int> groups;
    if (selector != nullptr && selector->lowestSelectedBelow(count) >= 0)
    {
        for (int i = 0; i < count; ++i)
            if (selector->isGroupSelected(i))
                groups.push_back(i);
    }
    if (groups.empty() && current >= 0 && current < count)
        groups.push_back(current);
    return groups;
}

std::vector<int> ControlBindings::groupsOf(const juce::Component& control, uint64_t& generation) const
{
    // Count, current and generation come from one view, so the groups chosen here and the
    // generation attached to their posts describe the same group list.
    const EngineControl::GroupView view = engine.getControl().getGroupView();
    generation = view.generation;
    return selectedGroups(GroupSelector::of(control), view.count, view.current);
}

void ControlBindings::writeRow(const KnobRow& row, const std::vector<int>& groups, uint64_t generation, double x)
{
    // Assumes a finite position; writeById filters NaN and infinity before calling this.
    EngineControl& control = engine.getControl();
    const double v = row.write(x);
    // Only settings rows pass the settings re-apply flag. Group rows pass whether zones are
    // re-applied, and pitch bend has no flag at all.
    const bool reapplySettings = row.reapply == Reapply::settings;
    switch (row.target)
    {
        case Target::settingsFloat:
            control.postSetting(settingsOffset(row.settingsFloat), floatBits(static_cast<float>(v)), reapplySettings);
            break;
        case Target::settingsInt:
            control.postSetting(settingsOffset(row.settingsInt), static_cast<uint32_t>(truncatedInt(v)),
                                reapplySettings);
            break;
        case Target::pitchBend:
            control.postPitchBend(static_cast<float>(v));
            break;
        case Target::groupFloat:
            // The same value is posted once per selected group, each post carrying the generation
            // read with the selection.
            for (int group : groups)
                control.postGroupSetting(group, groupOffset(row.groupFloat), floatBits(static_cast<float>(v)),
                                         row.reapply == Reapply::zones, false, generation);
            break;
    }
}

// Must run inside a snapshot read; the snapshot stays valid only for that call.
double ControlBindings::readRow(const KnobRow& row, const EngineSnapshot& snapshot, int group)
{
    switch (row.target)
    {
        case Target::settingsFloat: return row.read(snapshot.settings.*row.settingsFloat);
        case Target::settingsInt: return row.read(static_cast<double>(snapshot.settings.*row.settingsInt));
        case Target::pitchBend: return row.read(snapshot.pitchBend);
        case Target::groupFloat:
        {
            // A group index of -1 or one outside the snapshot gives null here, so the control
            // shows 0.
            const GroupSettings* settings = snapshot.getGroup(group);
            return settings != nullptr ? row.read(settings->*row.groupFloat) : 0.0;
        }
    }
    return 0.0;
}

void ControlBindings::queueController(int id, double x)
{
    // Only controllers 0..127 exist in MIDI and in the engine; an id of 328
    // and above would otherwise wrap into another controller's byte.
    if (!isControllerId(id) || !std::isfinite(x))
        return;
    // Rounded, not truncated: x = 0.5 gives round(63.5) = 64. Clamping keeps positions outside
    // 0..1 within a data byte.
    const int value = juce::jlimit(0, 127, static_cast<int>(std::round(x * 127.0)));
    // The controller number is the id less firstControllerId, sent on channel 0 as a controller
    // message due now.
    engine.queueMidiEvent(controllerStatus, 0, static_cast<uint8_t>(id - firstControllerId),
                          static_cast<uint8_t>(value), -1);
}

void ControlBindings::writeById(int id, double x, const std::vector<int>& groups, uint64_t generation)
{
    // Controller rows go straight to the MIDI queue, even during a load; only knob rows are held
    // back while one runs.
    if (isControllerRow(id))
    {
        queueController(id, x);
        return;
    }
    const KnobRow* row = findKnobRow(id);
    // During a load the engine is being rebuilt: the rebuild after it shows
    // the loaded settings again.
    if (row == nullptr || !std::isfinite(x) || engine.isLoading())
        return;
    writeRow(*row, groups, generation, x);
}

void ControlBindings::setControlValue(const std::vector<int>& groups, const juce::var& controlId, double x)
{
    // Takes the generation fresh from the engine, not from the moment the caller chose its groups.
    writeById(rowId(controlId), x, groups, engine.getControl().getGroupView().generation);
}

double ControlBindings::getControlValue(const EngineSnapshot& snapshot, int group, const juce::var& controlId)
{
    const KnobRow* row = findKnobRow(rowId(controlId));
    return row != nullptr ? readRow(*row, snapshot, group) : 0.0;
}

double ControlBindings::getControlDefault(const juce::var& controlId)
{
    const KnobRow* row = findKnobRow(rowId(controlId));
    // -1 when the id has no knob row, the same value row 11 uses for "no double-click".
    return row != nullptr ? row->doubleClick : -1.0;
}

bool ControlBindings::selectOnlyGroup(int index)
{
    // Refused during a load and for an index outside the current list, so the previous and next
    // group buttons stop at either end. The boolean says whether anything was posted.
    if (engine.isLoading())
        return false;
    const EngineControl::GroupView view = engine.getControl().getGroupView();
    if (index < 0 || index >= view.count)
        return false;
    engine.getControl().postSelectOnlyGroup(index, view.generation);
    return true;
}

// Both outputs are cleared first, so on a failed read the caller gets no names and index -1.
bool ControlBindings::readGroups(std::vector<std::string>& names, int& currentIndex)
{
    names.clear();
    currentIndex = -1;
    // A menu the user asked for: short holders of the engine are waited for
    // (never a load, never the audio thread).
    return engine.getControl().read([&](const EngineSnapshot& snapshot, const MInstrument& structure) {
        // A group that is missing gets an empty name, keeping names[i] aligned with group i.
        for (int i = 0; i < structure.getNumGroups(); ++i)
            names.push_back(structure.getGroup(i) != nullptr ? structure.getGroup(i)->getName() : std::string());
        currentIndex = snapshot.currentGroup;
    });
}

//==== Knobs and faders ======================================================

void ControlBindings::controlMoved(const juce::Component& control, double x)
{
    // The groups and their generation are read before the write, from the same view.
    uint64_t generation = 0;
    const std::vector<int> groups = groupsOf(control, generation);
    writeById(rowIdOf(control), x, groups, generation);
}

void ControlBindings::sliderValueChanged(juce::Slider& slider)
{
    controlMoved(slider, slider.getValue());
}

void ControlBindings::faderValueChanged(RFader& fader)
{
    // Every step of a drag is applied, not only the last.
    controlMoved(fader, fader.getValue());
}

// Two steps: all values are copied out of one snapshot inside tryRead, and the controls are set
// only after it returns, keeping the time the engine is held short. Returns false, changing
// nothing, when tryRead could not have the snapshot at once.
bool ControlBindings::refreshKnobsAndFaders(const std::vector<std::unique_ptr<juce::Slider>>& knobs,
                                            const std::vector<std::unique_ptr<RFader>>& faders)
{
    // Read from the snapshot, shown after it: the render waits for no control.
    std::vector<double> knobValues(knobs.size(), 0.0);
    std::vector<double> faderValues(faders.size(), 0.0);
    const bool read = engine.getControl().tryRead([&](const EngineSnapshot& snapshot, const MInstrument&) {
        auto readControl = [&snapshot](const juce::Component& control) {
            const int id = rowIdOf(control);
            if (isControllerRow(id))
                return isControllerId(id) ? snapshot.controllers[id - firstControllerId] / 127.0 : 0.0;
            const KnobRow* row = findKnobRow(id);
            if (row == nullptr)
                return 0.0;
            // Group-level knobs show the first selected group, or the current group when no
            // selection applies.
            const auto groups = selectedGroups(GroupSelector::of(control), snapshot.getNumGroups(),
                                               snapshot.currentGroup);
            return readRow(*row, snapshot, groups.empty() ? -1 : groups.front());
        };
        for (size_t i = 0; i < knobs.size(); ++i)
            if (knobs[i] != nullptr)
                knobValues[i] = readControl(*knobs[i]);
        for (size_t i = 0; i < faders.size(); ++i)
            if (faders[i] != nullptr)
                faderValues[i] = readControl(*faders[i]);
    });
    if (!read)
        return false;

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        juce::Slider* knob = knobs[i].get();
        if (knob == nullptr)
            continue;
        const int id = rowIdOf(*knob);
        // Ids 1 and 10 (glide time and filter cutoff) get skew 0.2 on every refresh, before the
        // value is set, so it lands on the skewed scale.
        if (id == 10 || id == 1)
            knob->setSkewFactor(0.2, false);
        knob->setValue(knobValues[i], juce::dontSendNotification);
        if (isControllerRow(id))
            continue;  // the double-click setting stays as the skin made it
        // Re-reads the default by the same id; a negative default turns the double-click return
        // off.
        const double d = getControlDefault(knob->getProperties()["2"]);
        knob->setDoubleClickReturnValue(d >= 0.0, d >= 0.0 ? d : 0.0);
    }
    // A fader with a controller id shows the controller's stored value, as a
    // knob does; faders keep their own double-click value.
    for (size_t i = 0; i < faders.size(); ++i)
        if (faders[i] != nullptr)
            faders[i]->setValue(static_cast<float>(faderValues[i]), true, false);
    return true;
}

//==== Buttons ===============================================================

void ControlBindings::queueNote(bool on, int note)
{
    // Note-ons always carry buttonVelocity; note-offs carry 0.
    if (!isSendableNote(note))
        return;
    engine.queueMidiEvent(static_cast<uint8_t>(on ? noteOnStatus : noteOffStatus), 0, static_cast<uint8_t>(note),
                          static_cast<uint8_t>(on ? buttonVelocity : 0), -1);
}

void ControlBindings::buttonClicked(juce::Button& button)
{
    const juce::var controlId = button.getProperties()["2"];
    // A string id is a web address: the button opens it and does nothing else.
    if (controlId.isString())
    {
        WebLink::open(controlId.toString(), actions.launcher);
        return;
    }
    const int id = rowId(controlId);
    if (id < 0)
        return;
    // Read before any action runs, since the actions that hand over to the editor may replace this
    // button.
    const bool on = button.getToggleState();
    const bool toggling = button.getClickingTogglesState();
    EngineControl& control = engine.getControl();

    // Rows that hand over to the editor return at once: a chooser or a load
    // may replace this button.
    switch (id)
    {
        case 1: if (actions.showInstrumentMenu) actions.showInstrumentMenu(); return;
        case 2: if (actions.showGroupMenu) actions.showGroupMenu(); return;
        case 3: if (actions.chooseInstrumentFile) actions.chooseInstrumentFile(); return;
        case 4:
        case 5:
        {
            // No wrap: at either end of the list the button does nothing.
            if (!actions.currentInstrumentIndex || !actions.numInstruments || !actions.loadInstrumentAt)
                return;
            // Example: index 0 with id 4 gives -1, which is rejected, so nothing loads.
            const int index = actions.currentInstrumentIndex() + (id == 4 ? -1 : 1);
            if (index >= 0 && index < actions.numInstruments())
                actions.loadInstrumentAt(index);
            return;
        }
        case 6:
        case 7:
        {
            if (engine.isLoading())
                return;
            // Previous or next relative to the current group; selectOnlyGroup rejects an index out
            // of range, so there is no wrap-around.
            selectOnlyGroup(control.getGroupView().current + (id == 6 ? -1 : 1));
            return;
        }
        case 9:
            if (!engine.isLoading())
                control.postReleaseVoices(false, true);
            return;
        // Only toggling note buttons play here: the toggle state gives note-on or note-off.
        // Momentary note buttons play in buttonStateChanged.
        case 10:
            if (toggling)
                queueNote(on, noteOf(button));
            return;
        case 11:
            if (actions.website)
                WebLink::open(actions.website(), actions.launcher);
            return;
        case 100:
        case 101:
        case 102:
        {
            if (engine.isLoading())
                return;
            uint64_t generation = 0;
            for (int group : groupsOf(button, generation))
            {
                // Release-trigger and disabled are stored as 1 or 0 at their offsets in
                // GroupSettings; 102 toggles the group's active state instead. All three go to
                // every selected group with the shared generation.
                if (id == 100)
                    control.postGroupSetting(group, offsetof(GroupSettings, releaseTrigger), on ? 1u : 0u, false,
                                             false, generation);
                else if (id == 101)
                    control.postGroupSetting(group, offsetof(GroupSettings, disabled), on ? 1u : 0u, false, false,
                                             generation);
                else
                    control.postGroupActive(group, on, generation);
            }
            return;
        }
        default: break;
    }

    // Effect switches belong to toggling buttons only.
    if (!toggling || engine.isLoading())
        return;
    // Ids with no switch, and non-toggling buttons, fall through here without effect.
    if (const int32_t InstrumentSettings::*field = effectSwitch(id))
        control.postSetting(settingsOffset(field), on ? 1u : 0u, true);
}

void ControlBindings::momentaryNote(juce::Button& button, bool on, int note)
{
    // The engine hears the note first. The keyboard then lights it through showOnKeyboard, which
    // the editor marks so its keyboard listener does not queue the note a second time. Last, the
    // note is posted so other buttons of the same note can reflect it.
    queueNote(on, note);
    const juce::MidiMessage message = on ? juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(buttonVelocity))
                                         : juce::MidiMessage::noteOff(1, note, static_cast<juce::uint8>(0));
    if (actions.showOnKeyboard)
        actions.showOnKeyboard(message);
    // Records the state just sent so that buttonStateChanged and releaseHeldNoteButtons can pair
    // it with a note-off.
    button.getProperties().set(wasDownProperty, on);
    if (actions.postNoteMessage)
        actions.postNoteMessage(message);
}

void ControlBindings::buttonStateChanged(juce::Button& button)
{
    // Only momentary note buttons (id 10, not toggling) play from state changes.
    if (rowIdOf(button) != 10 || button.getClickingTogglesState() || button.getName() == reflectingName)
        return;
    const int note = noteOf(button);
    if (!isSendableNote(note))
        return;
    // A missing property reads as false, so a button that never sent a note-on never sends a
    // note-off.
    const bool wasDown = static_cast<bool>(button.getProperties()[wasDownProperty]);
    // A repeated down state sends nothing more, and any non-down state after a down sends the
    // note-off once.
    if (button.getState() == juce::Button::buttonDown)
    {
        if (!wasDown)
            momentaryNote(button, true, note);
    }
    else if (wasDown)
    {
        momentaryNote(button, false, note);
    }
}

// Ends every note a momentary button still holds. It runs before the buttons are destroyed or
// replaced, since no release would arrive for them afterwards.
void ControlBindings::releaseHeldNoteButtons(const std::vector<std::unique_ptr<juce::Button>>& buttons)
{
    for (const auto& button : buttons)
    {
        if (button == nullptr || !static_cast<bool>(button->getProperties()[wasDownProperty]))
            continue;
        const int note = noteOf(*button);
        // queueNote rejects an unsendable note itself; only the keyboard display needs the
        // explicit check.
        queueNote(false, note);
        if (actions.showOnKeyboard && isSendableNote(note))
            actions.showOnKeyboard(juce::MidiMessage::noteOff(1, note, static_cast<juce::uint8>(0)));
        button->getProperties().set(wasDownProperty, false);
    }
}

bool ControlBindings::refreshButtons(const std::vector<std::unique_ptr<juce::Button>>& buttons)
{
    // -1: left alone; otherwise the toggle state to show.
    std::vector<int> states(buttons.size(), -1);
    const bool read = engine.getControl().tryRead([&](const EngineSnapshot& snapshot, const MInstrument&) {
        for (size_t i = 0; i < buttons.size(); ++i)
        {
            if (buttons[i] == nullptr)
                continue;
            const int id = rowIdOf(*buttons[i]);
            // Effect switches show the stored int as on when it is non-zero.
            if (const int32_t InstrumentSettings::*field = effectSwitch(id))
            {
                states[i] = snapshot.settings.*field != 0 ? 1 : 0;
            }
            else if (id >= 100 && id <= 102)
            {
                const auto groups = selectedGroups(GroupSelector::of(*buttons[i]), snapshot.getNumGroups(),
                                                   snapshot.currentGroup);
                if (groups.empty())
                    continue;
                // Group buttons show the first selected group; with no groups the button keeps its
                // state.
                const GroupSettings& s = *snapshot.getGroup(groups.front());
                const bool shown = id == 100 ? s.releaseTrigger != 0
                                 : id == 101 ? s.disabled != 0
                                             : snapshot.isGroupActive(groups.front());
                states[i] = shown ? 1 : 0;
            }
        }
    });
    if (!read)
        return false;
    // Applied after the read, without notification, so buttonClicked is not triggered and nothing
    // is posted back.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (states[i] >= 0)
            buttons[i]->setToggleState(states[i] == 1, juce::dontSendNotification);
    return true;
}

//==== Combo boxes ===========================================================

bool ControlBindings::storeChoice(int id, const std::vector<int>& groups, uint64_t generation, int index)
{
    EngineControl& control = engine.getControl();
    bool reapply = false;
    // Instrument choices store the item index itself; only ids 4, 7, 200 and 201 ask for a
    // re-apply.
    if (const int32_t InstrumentSettings::*field = comboSetting(id, reapply))
    {
        control.postSetting(settingsOffset(field), static_cast<uint32_t>(index), reapply);
        return true;
    }
    const int32_t GroupSettings::*groupField = comboGroupSetting(id);
    if (groupField == nullptr)
        return false;
    // The output bus is capped at 15: choosing item 20 stores 15.
    const int value = id == 102 ? std::min(index, 15) : index;
    for (int group : groups)
        control.postGroupSetting(group, groupOffset(groupField), static_cast<uint32_t>(value), false, false,
                                 generation);
    return true;
}

bool ControlBindings::readChoice(int id, const EngineSnapshot& snapshot, int group, int& value)
{
    bool reapply = false;
    if (const int32_t InstrumentSettings::*field = comboSetting(id, reapply))
    {
        value = snapshot.settings.*field;
        return true;
    }
    const int32_t GroupSettings::*groupField = comboGroupSetting(id);
    // The group is looked up even for instrument ids; it matters only when the id is a group
    // choice.
    const GroupSettings* settings = snapshot.getGroup(group);
    // False leaves the box untouched: an unknown id, or a group choice with no group to read.
    if (groupField == nullptr || settings == nullptr)
        return false;
    value = settings->*groupField;
    return true;
}

void ControlBindings::comboBoxChanged(juce::ComboBox& comboBox)
{
    // No item chosen (-1) stores nothing: an output bus of -1 would be kept.
    const int index = comboBox.getSelectedItemIndex();
    // Ignored during a load, like the other writes; the rebuild after the load shows the loaded
    // choices.
    if (index < 0 || engine.isLoading())
        return;
    uint64_t generation = 0;
    const std::vector<int> groups = groupsOf(comboBox, generation);
    // An id that is neither an instrument nor a group choice stores nothing; the result is not
    // needed here.
    storeChoice(rowIdOf(comboBox), groups, generation, index);
}

bool ControlBindings::refreshComboBoxes(const std::vector<std::unique_ptr<juce::ComboBox>>& comboBoxes)
{
    std::vector<int> values(comboBoxes.size(), 0);
    std::vector<bool> shown(comboBoxes.size(), false);  // false: left alone
    // Same two-step pattern as the knobs: read everything within tryRead, then set the boxes
    // afterwards.
    const bool read = engine.getControl().tryRead([&](const EngineSnapshot& snapshot, const MInstrument&) {
        for (size_t i = 0; i < comboBoxes.size(); ++i)
        {
            if (comboBoxes[i] == nullptr)
                continue;
            const auto groups = selectedGroups(GroupSelector::of(*comboBoxes[i]), snapshot.getNumGroups(),
                                               snapshot.currentGroup);
            int value = 0;
            if (readChoice(rowIdOf(*comboBoxes[i]), snapshot, groups.empty() ? -1 : groups.front(), value))
            {
                values[i] = value;
                shown[i] = true;
            }
        }
    });
    if (!read)
        return false;
    for (size_t i = 0; i < comboBoxes.size(); ++i)
    {
        if (!shown[i])
            continue;
        juce::ComboBox& box = *comboBoxes[i];
        // A stored value with no item at its position shows no item.
        if (values[i] >= 0 && values[i] < box.getNumItems())
            box.setSelectedItemIndex(values[i], juce::dontSendNotification);
        else
            box.setSelectedId(0, juce::dontSendNotification);
    }
    return true;
}
