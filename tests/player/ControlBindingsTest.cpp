/*
 * Tests how ControlBindings maps skin controls (knobs, faders, buttons and combo boxes) onto
 * engine settings, MIDI events and editor actions. They also test how NoteEcho mirrors incoming
 * MIDI back onto those controls. Rig stands in for the editor: it owns the engine kit, builds
 * controls tagged with id, group-selector and note properties, forwards every listener call to the
 * bindings, and records each action the bindings invoke. A test changes a control, then inspects
 * the engine's records byte by byte through Snapshot, the queued events, the delegate's call
 * counts and the recorded actions. documentedRows restates the knob table separately, so
 * KnobAndFaderTable can check every code row against it.
 */
#include "ControlBindings.h"
#include "control/EngineControl.h"
#include "EngineTestKit.h"
#include "GroupSelector.h"
#include "NoteEcho.h"
#include "RFader.h"
#include "UnitRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Status plus two data bytes, comparable, so the engine's queued events can be matched against
// expected lists.
struct Event
{
    int status;
    int data1;
    int data2;
    bool operator==(const Event& o) const { return status == o.status && data1 == o.data1 && data2 == o.data2; }
};

// Prints the status in hex, so a failing comparison shows 0xB0 or 0x90 as written in the tests.
std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2 << "}";
}

// The editor's part in a test: forwards every control's listener calls to the
// bindings and records what the buttons hand over.
class Rig : public juce::Slider::Listener,
            public juce::Button::Listener,
            public juce::ComboBox::Listener,
            public RFaderDelegate
{
public:
    // The loop adds groups 1 onward, named "B", "C" and so on, next to the kit's group 0; with the
    // default of 3 there are groups 0 to 2.
    explicit Rig(int numGroups = 3)
    {
        kit.engine->setDelegate(&delegate);
        for (int i = 1; i < numGroups; ++i)
            kit.engine->createGroup(std::string(1, static_cast<char>('A' + i)));
        kit.engine->selectGroup(0);
        // A zone in every group, so zone recomputation shows.
        for (int i = 0; i < numGroups; ++i)
            zones.push_back(kit.addZone(kit.group(i)));
        // Resets the counters after setup, so creating groups and zones is not counted against any
        // test.
        delegate = CountingDelegate();

        // Each action only records a label in calls or stores its message, so tests assert what
        // the bindings asked for and in what order.
        ControlBindings::Actions actions;
        actions.showInstrumentMenu = [this] { calls.add("instrument menu"); };
        actions.showGroupMenu = [this] { calls.add("group menu"); };
        actions.chooseInstrumentFile = [this] { calls.add("load chooser"); };
        actions.numInstruments = [this] { return numInstruments; };
        actions.currentInstrumentIndex = [this] { return currentInstrument; };
        actions.loadInstrumentAt = [this](int index) { calls.add("load " + juce::String(index)); };
        actions.website = [this] { return website; };
        // Always reports success, so only the bindings' own checks decide which addresses end up
        // in calls.
        actions.launcher = [this](const juce::String& address) {
            calls.add("open " + address);
            return true;
        };
        actions.showOnKeyboard = [this](const juce::MidiMessage& m) { keyboard.push_back(m); };
        actions.postNoteMessage = [this](const juce::MidiMessage& m) { posted.push_back(m); };
        bindings = std::make_unique<ControlBindings>(*kit.engine, actions);
    }

    // A load in progress, as the engine sees it.
    void startLoading() { loading = std::make_unique<MInstrument::LoadMark>(*kit.engine); }
    // The position a row shows for the group at index group, from the
    // engine's newest snapshot.
    double controlValue(int group, const juce::var& id)
    {
        double value = -1.0;
        // The value stays −1 unless the read callback runs and stores the row's value from the
        // newest snapshot.
        kit.engine->getControl().read([&](const EngineSnapshot& snapshot, const MInstrument&)
                                      { value = ControlBindings::getControlValue(snapshot, group, id); });
        return value;
    }

    MInstrument& engine() { return *kit.engine; }
    MGroup* group(int i) { return kit.group(i); }

    std::vector<Event> events()
    {
        std::vector<Event> result;
        // The copy does not drain the queue: later calls see the same events until renderBlock
        // processes them, which the note-button tests rely on when counting.
        for (const auto& e : engine().copyPendingEvents())
            result.push_back({ e.status, e.data1, e.data2 });
        return result;
    }

    // Processes the queued events (controllers reach the engine's table).
    void renderBlock() { kit.render(64, 2); }

    // Tags a control the way the tests expect the skin to: the id under property "2", and the
    // selector string under "9" together with a parsed GroupSelector attached. A void id or an
    // empty selector leaves that property unset, which the "absent" cases use.
    template <typename Control>
    Control& add(std::vector<std::unique_ptr<Control>>& list, std::unique_ptr<Control> control,
                 const juce::var& controlId, const juce::String& selector = {})
    {
        if (!controlId.isVoid())
            control->getProperties().set("2", controlId);
        if (selector.isNotEmpty())
        {
            control->getProperties().set("9", selector);
            GroupSelector::attach(*control, GroupSelector::parse(selector));
        }
        list.push_back(std::move(control));
        return *list.back();
    }

    // Knobs work on a 0..1 range, so every test position is a fraction of the knob's travel.
    juce::Slider& knob(const juce::var& id, const juce::String& selector = {})
    {
        auto slider = std::make_unique<juce::Slider>();
        slider->setRange(0.0, 1.0);
        slider->addListener(this);
        return add(knobs, std::move(slider), id, selector);
    }
    RFader& fader(const juce::var& id, const juce::String& selector = {})
    {
        auto f = std::make_unique<RFader>();
        f->setDelegate(this);
        return add(faders, std::move(f), id, selector);
    }
    // A negative note leaves the note property unset; the bindings then treat the button as note
    // 0.
    juce::Button& button(const juce::var& id, bool toggling, int note = -1, const juce::String& selector = {})
    {
        auto b = std::make_unique<juce::TextButton>();
        b->setClickingTogglesState(toggling);
        if (note >= 0)
            b->getProperties().set("10", note);
        b->addListener(this);
        return add(buttons, std::unique_ptr<juce::Button>(std::move(b)), id, selector);
    }
    juce::ComboBox& combo(const juce::var& id, int items, const juce::String& selector = {})
    {
        auto box = std::make_unique<juce::ComboBox>();
        for (int i = 0; i < items; ++i)
            box->addItem(juce::String(i + 1), i + 1);
        box->addListener(this);
        return add(comboBoxes, std::move(box), id, selector);
    }
    // A click as the framework completes it: a toggling button flips first.
    void click(juce::Button& b)
    {
        // dontSendNotification keeps the flip from firing a click of its own, so buttonClicked
        // runs once, with the new state already set.
        if (b.getClickingTogglesState())
            b.setToggleState(!b.getToggleState(), juce::dontSendNotification);
        bindings->buttonClicked(b);
    }
    // Runs all three refresh paths from engine to controls; tests use it to check both what is
    // shown and that nothing is written back.
    void refreshAll()
    {
        bindings->refreshKnobsAndFaders(knobs, faders);
        bindings->refreshComboBoxes(comboBoxes);
        bindings->refreshButtons(buttons);
    }

    // Each override only forwards to the matching bindings method; the fader callback's bool is
    // ignored.
    void sliderValueChanged(juce::Slider* s) override { bindings->sliderValueChanged(*s); }
    void buttonClicked(juce::Button* b) override { bindings->buttonClicked(*b); }
    void buttonStateChanged(juce::Button* b) override { bindings->buttonStateChanged(*b); }
    void comboBoxChanged(juce::ComboBox* c) override { bindings->comboBoxChanged(*c); }
    void faderValueChanged(RFader* f, bool) override { bindings->faderValueChanged(*f); }

    // First data member, so the GUI subsystem is up before kit and the controls are built, and is
    // torn down after them.
    juce::ScopedJuceInitialiser_GUI juce;
    EngineKit kit;
    CountingDelegate delegate;
    std::vector<MZone*> zones;
    std::unique_ptr<ControlBindings> bindings;
    // Non-null while a load is marked; once set it stays for the rest of the test.
    std::unique_ptr<MInstrument::LoadMark> loading;
    int numInstruments = 3;
    int currentInstrument = 0;
    juce::String website;
    juce::StringArray calls;
    std::vector<juce::MidiMessage> keyboard;
    std::vector<juce::MidiMessage> posted;

    std::vector<std::unique_ptr<juce::Slider>> knobs;
    std::vector<std::unique_ptr<RFader>> faders;
    std::vector<std::unique_ptr<juce::Button>> buttons;
    std::vector<std::unique_ptr<juce::ComboBox>> comboBoxes;
};

// Whether the zone's coefficients are those of its group's settings when a
// voice next plays it (zones follow a change of their group then).
bool zoneIsCurrent(MZone& zone, const MGroup& group, const MInstrument& engine)
{
    // Refreshes first, then compares gain, both pan gains and attack exactly with a fresh
    // computation from the group's current settings at the engine's sample rate.
    zone.refreshCoefficients();
    const auto c = MZone::computeCoefficients(zone.getSettings(), &group.getSettings(), engine.getSampleRate());
    return zone.getGain() == c.gain && zone.getLeftPanGain() == c.leftPanGain
        && zone.getRightPanGain() == c.rightPanGain && zone.getAttackCoefficient() == c.attack;
}

// Byte images of the records, to show what a change touched.
std::vector<uint8_t> bytesOf(const void* p, size_t n)
{
    // Copies the whole record, padding included, so any write anywhere in it shows as a changed
    // byte.
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// Captures the instrument record, each group's record and the pitch bend at one moment; equality
// means nothing in them was written in between.
struct Snapshot
{
    std::vector<uint8_t> settings;
    std::vector<std::vector<uint8_t>> groups;
    float bend;

    explicit Snapshot(MInstrument& e)
        : settings(bytesOf(&e.getSettings(), sizeof(InstrumentSettings))), bend(e.getPitchBend())
    {
        for (int i = 0; i < e.getNumGroups(); ++i)
            groups.push_back(bytesOf(&e.getGroup(i)->getSettings(), sizeof(GroupSettings)));
    }
    bool operator==(const Snapshot& o) const { return settings == o.settings && groups == o.groups && bend == o.bend; }
    // Where two snapshots differ, for failure messages.
    std::string difference(const Snapshot& o) const
    {
        // Reports only the first differing byte, and expects both snapshots to hold the same
        // number of groups.
        for (size_t i = 0; i < settings.size(); ++i)
            if (settings[i] != o.settings[i])
                return "settings byte " + std::to_string(i);
        for (size_t g = 0; g < groups.size(); ++g)
            for (size_t i = 0; i < groups[g].size(); ++i)
                if (groups[g][i] != o.groups[g][i])
                    return "group " + std::to_string(g) + " byte " + std::to_string(i);
        return bend != o.bend ? "bend" : "none";
    }
};

// Where a row's value lives: a float or int32 in InstrumentSettings, a float in a group's
// GroupSettings, or the engine's pitch bend.
enum class Kind { settingsFloat, settingsInt, group, bend };
// What a row's write must re-apply: nothing, the instrument settings through the delegate, or the
// zones of the written group.
enum class Re { none, settings, zones };

// The binding table as the player's documentation gives it, written out
// independently of the code's table.
struct Row
{
    int id;
    Kind kind;
    size_t offset;                       // of the field in its record
    std::function<double(double)> write; // x -> stored
    std::function<double(double)> read;  // stored -> x
    Re re;
    // The position a double-click returns to; −1 marks a row whose knob has no double-click
    // return.
    double doubleClick;
};

std::vector<Row> documentedRows()
{
    using IS = InstrumentSettings;
    using GS = GroupSettings;
    const auto id = [](double v) { return v; };
    const auto half = [](double v) { return v / 2; };
    // Worked example for id 2: x = 0.5 stores (0.5 − 1) × 36 + 6 = −12 dB, and the double-click
    // 5/6 stores (5/6 − 1) × 36 + 6 = 0 dB. The int rows truncate toward zero, so id 7 at 0.999
    // stores trunc(−0.06) = 0.
    std::vector<Row> rows = {
        { 1, Kind::settingsFloat, offsetof(IS, glideTime), [](double x) { return std::fabs(x * 1000); }, [](double v) { return v / 1000; }, Re::none, 0.5 },
        { 2, Kind::settingsFloat, offsetof(IS, gain), [](double x) { return (x - 1) * 36 + 6; }, [](double v) { return (v - 6) / 36 + 1; }, Re::settings, 5.0 / 6.0 },
        { 3, Kind::settingsFloat, offsetof(IS, pan), [](double x) { return (x - 0.5) * 2; }, [](double v) { return (v + 1) * 0.5; }, Re::settings, 0.5 },
        { 4, Kind::settingsFloat, offsetof(IS, lfoRate), [](double x) { return std::fabs(x + 0.001) * 20; }, [](double v) { return v / 20; }, Re::settings, 0.0 },
        { 5, Kind::settingsFloat, offsetof(IS, lfoDepth), [](double x) { return std::fabs(x); }, id, Re::none, 0.0 },
        { 6, Kind::settingsFloat, offsetof(IS, reverbSend), [](double x) { return std::fabs(x); }, id, Re::settings, 0.0 },
        { 7, Kind::settingsInt, offsetof(IS, velocityLowDb), [](double x) { return std::trunc((x - 1) * 60); }, [](double v) { return v / 60 + 1; }, Re::settings, 0.0 },
        { 8, Kind::settingsInt, offsetof(IS, velocityHighDb), [](double x) { return std::trunc((x - 1) * 30); }, [](double v) { return v / 30 + 1; }, Re::settings, 1.0 },
        { 9, Kind::bend, 0, [](double x) { return (x - 0.5) * 2; }, [](double v) { return v * 0.5 + 0.5; }, Re::none, 0.5 },
        { 10, Kind::settingsFloat, offsetof(IS, filterCutoff), id, id, Re::settings, 1.0 },
        { 11, Kind::settingsInt, offsetof(IS, fixedVelocity), [](double x) { return std::trunc(x * 127); }, [](double v) { return v / 127; }, Re::none, -1.0 },
        { 100, Kind::group, offsetof(GS, gain), [](double x) { return (x - 1) * 36 + 6; }, [](double v) { return (v - 6) / 36 + 1; }, Re::zones, 5.0 / 6.0 },
        { 101, Kind::group, offsetof(GS, attackScale), [](double x) { return 2 * x; }, half, Re::zones, 0.5 },
        { 102, Kind::group, offsetof(GS, decayScale), [](double x) { return 2 * x; }, half, Re::zones, 0.5 },
        { 103, Kind::group, offsetof(GS, sustainScale), [](double x) { return 2 * x; }, half, Re::zones, 0.5 },
        { 104, Kind::group, offsetof(GS, releaseScale), [](double x) { return 2 * x; }, half, Re::zones, 0.5 },
        { 105, Kind::group, offsetof(GS, releaseTriggerDecay), [](double x) { return x * 1000; }, [](double v) { return v / 1000; }, Re::zones, 0.0 },
        { 106, Kind::group, offsetof(GS, pan), [](double x) { return (x - 0.5) * 2; }, [](double v) { return (v + 1) * 0.5; }, Re::zones, 0.5 },
        { 107, Kind::group, offsetof(GS, tune), [](double x) { return (x - 0.5) * 24; }, [](double v) { return (v + 12) / 24; }, Re::none, 0.5 },
    };
    // Effect parameters pass through unchanged both ways and all re-apply settings; their
    // double-click is 0.5, except delay time at 0.25 and feedback at 0.3.
    const std::vector<std::pair<int, size_t>> effects = {
        { 400, offsetof(IS, distortionDrive) }, { 401, offsetof(IS, distortionGain) }, { 402, offsetof(IS, distortionMix) },
        { 405, offsetof(IS, delayTime) },       { 406, offsetof(IS, delayFeedback) },  { 407, offsetof(IS, delayMix) },
        { 408, offsetof(IS, chorusRate) },      { 409, offsetof(IS, chorusDepth) },    { 410, offsetof(IS, chorusMix) },
        { 411, offsetof(IS, reverbSize) },      { 412, offsetof(IS, reverbDamping) },  { 413, offsetof(IS, reverbWidth) },
        { 414, offsetof(IS, reverbMix) },
    };
    for (const auto& [number, offset] : effects)
        rows.push_back({ number, Kind::settingsFloat, offset, id, id, Re::settings,
                         number == 405 ? 0.25 : number == 406 ? 0.3 : 0.5 });
    return rows;
}

// Reads four bytes at the row's offset as a float or int32 by kind. Group rows read the group
// passed in, not the engine's current group.
double storedValue(MInstrument& e, MGroup* g, const Row& row)
{
    switch (row.kind)
    {
        case Kind::settingsFloat: { float v; std::memcpy(&v, reinterpret_cast<const char*>(&e.getSettings()) + row.offset, 4); return v; }
        case Kind::settingsInt: { int32_t v; std::memcpy(&v, reinterpret_cast<const char*>(&e.getSettings()) + row.offset, 4); return v; }
        case Kind::group: { float v; std::memcpy(&v, reinterpret_cast<const char*>(&g->getSettings()) + row.offset, 4); return v; }
        case Kind::bend: return e.getPitchBend();
    }
    return 0;
}

// Clears the bytes of the row's field in a snapshot, so the rest can be compared.
void blankField(Snapshot& s, const Row& row, int group)
{
    // Zeroing the same field in both snapshots leaves only writes outside the row's field to show;
    // a group row is blanked in the given group's record only.
    if (row.kind == Kind::settingsFloat || row.kind == Kind::settingsInt)
        std::memset(s.settings.data() + row.offset, 0, 4);
    else if (row.kind == Kind::group)
        std::memset(s.groups[static_cast<size_t>(group)].data() + row.offset, 0, 4);
    else
        s.bend = 0;
}
} // namespace

TEST(UnitRange, DecibelScalesAndTheirInverse)
{
    struct Case { float x, min, max, v; };
    // Cases on the −30..6, −60..0 and −30..0 scales, each checked in both directions; 5/6 on
    // −30..6 is 0 dB, as −30 + 5/6 × 36 = 0.
    const Case cases[] = {
        { 0.0f, -30, 6, -30 }, { 0.5f, -30, 6, -12 }, { 1.0f, -30, 6, 6 }, { 5.0f / 6.0f, -30, 6, 0 },
        { 0.0f, -60, 0, -60 }, { 0.5f, -60, 0, -30 }, { 1.0f, -60, 0, 0 },
        { 0.0f, -30, 0, -30 }, { 0.5f, -30, 0, -15 }, { 0.25f, -30, 0, -22.5f },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(fromUnitRange(c.x, c.min, c.max), c.v, 1e-5f) << c.x << " on " << c.min << ".." << c.max;
        EXPECT_NEAR(toUnitRange(c.v, c.min, c.max), c.x, 1e-6f) << c.v << " on " << c.min << ".." << c.max;
    }
}

// Every knob and fader row at positions 0, 0.25, 0.5, 0.999 and 1, through a
// knob and through a fader: the field written (and nothing else), the
// re-application, the read-back and the double-click value.
TEST(ControlBindings, KnobAndFaderTable)
{
    // 0.999 sits just below the top, where truncating int rows give a different result from
    // rounding.
    const double positions[] = { 0.0, 0.25, 0.5, 0.999, 1.0 };
    const auto rows = documentedRows();
    // Equal counts make a row added to the code but missing from the documented table fail here.
    ASSERT_EQ(rows.size(), ControlBindings::knobRows().size()) << "the code has rows the table does not";
    for (const Row& row : rows)
    {
        for (double x : positions)
        {
            for (bool throughFader : { false, true })
            {
                SCOPED_TRACE(::testing::Message() << "id " << row.id << " at " << x << (throughFader ? " (fader)" : " (knob)"));
                // A fresh rig per case, with group 1 current among three, so a stray write to
                // group 0 or 2 would show.
                Rig rig;
                MGroup* g = rig.group(1);
                rig.engine().selectGroup(1);
                // Settings that differ from every row's result, and zones that
                // are stale against their group, so a recomputation shows.
                for (int i = 0; i < 3; ++i)
                {
                    GroupSettings& s = rig.group(i)->getSettings();
                    s.gain = 3.0f;
                    s.pan = 0.3f;
                    rig.group(i)->updateZones();
                    // After updateZones, one field is changed behind the zones' back to make them
                    // stale. For id 100 that field is pan rather than gain, so the row's own write
                    // never overwrites it.
                    if (row.id == 100)
                        s.pan = -0.7f;
                    else
                        s.gain = -20.0f;
                }
                // With the reverb switched on, the settings update leaves the
                // room settings alone (the send sets them while it is off).
                rig.engine().getSettings().reverbEnabled = 1;
                Snapshot before(rig.engine());
                const float fromPosition = static_cast<float>(x);
                if (throughFader)
                {
                    auto& fader = rig.fader(row.id);
                    // Moved to a different position first, then to the target, so the second set
                    // is a change the bindings receive.
                    fader.setValue(fromPosition == 0.5f ? 0.0f : 0.5f, true, false);
                    fader.setValue(fromPosition, false, true);
                }
                else
                {
                    auto& knob = rig.knob(row.id);
                    // Moved away silently first, so setting x is a real change and the slider
                    // notifies synchronously.
                    knob.setValue(x == 0.0 ? 0.5 : 0.0, juce::dontSendNotification);
                    knob.setValue(x, juce::sendNotificationSync);
                }
                // The fader holds a float: the row sees the float's value.
                const double seen = throughFader ? static_cast<double>(fromPosition) : x;

                // The expected value comes from the documented formula applied to what the control
                // actually held.
                const double expected = row.write(seen);
                const double stored = storedValue(rig.engine(), g, row);
                if (row.kind == Kind::settingsInt)
                    EXPECT_EQ(stored, expected);
                else
                    EXPECT_NEAR(stored, expected, 1e-4);

                Snapshot after(rig.engine());
                // Blanked in group 1's record, the group the row writes.
                blankField(before, row, 1);
                blankField(after, row, 1);
                EXPECT_TRUE(before == after) << "only the row's field changes: " << before.difference(after);

                // Exactly one delegate settings call for Re::settings rows and none otherwise.
                // Group 1's zone is current only for Re::zones rows, and group 0's stays stale
                // because it is not selected.
                EXPECT_EQ(rig.delegate.settingsCalls, row.re == Re::settings ? 1 : 0);
                EXPECT_EQ(zoneIsCurrent(*rig.zones[1], *g, rig.engine()), row.re == Re::zones);
                EXPECT_FALSE(zoneIsCurrent(*rig.zones[0], *rig.group(0), rig.engine())) << "unselected group untouched";
                // No row of the table queues an event.
                EXPECT_TRUE(rig.events().empty());

                // Read-back uses the documented inverse of the stored value, so each row's write
                // and read must agree with the table.
                EXPECT_NEAR(rig.controlValue(1, row.id), row.read(stored), 1e-6);
                // getControlDefault is static and must equal the documented double-click for every
                // row.
                EXPECT_DOUBLE_EQ(ControlBindings::getControlDefault(row.id), row.doubleClick);
            }
        }
    }
}

TEST(ControlBindings, ScaleValuesAUserSees)
{
    Rig rig;
    auto& s = rig.engine().getSettings();
    auto& gain = rig.knob(2);
    // 0.5 stores (0.5 − 1) × 36 + 6 = −12 dB, and the ends give −30 and +6.
    for (auto [x, dB] : { std::pair<double, float> { 0.5, -12.0f }, { 0.0, -30.0f }, { 1.0, 6.0f } })
    {
        gain.setValue(x, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(s.gain, dB);
    }
    // 1 − 6/36 = 5/6 is the knob position of 0 dB.
    EXPECT_NEAR(ControlBindings::getControlDefault(2), 1.0 - 6.0 / 36.0, 1e-12);
    gain.setValue(ControlBindings::getControlDefault(2), juce::sendNotificationSync);
    EXPECT_NEAR(s.gain, 0.0f, 1e-5f);

    // The host's gain at -60 dB is below the knob's scale: it shows at 0.
    s.gain = -60.0f;
    rig.refreshAll();
    EXPECT_EQ(gain.getValue(), 0.0);

    // (0.5 − 1) × 60 = −30; at 0.999, (−0.001) × 60 = −0.06, which truncates to 0.
    rig.knob(7).setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(s.velocityLowDb, -30);
    rig.knobs.back()->setValue(0.999, juce::sendNotificationSync);
    EXPECT_EQ(s.velocityLowDb, 0);
    // (0.5 − 1) × 30 = −15.
    rig.knob(8).setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(s.velocityHighDb, -15);
    auto& velocity = rig.knob(11);
    // 0.5 × 127 = 63.5 truncates to 63, so the refresh shows 63/127 rather than the 0.5 that was
    // set.
    velocity.setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(s.fixedVelocity, 63);
    velocity.setValue(0.0, juce::dontSendNotification);
    rig.refreshAll();
    EXPECT_DOUBLE_EQ(velocity.getValue(), 63.0 / 127.0);

    // The bend becomes (0.75 − 0.5) × 2 = 0.5, and the target pitch ratio then equals half the
    // bend range in semitones.
    rig.knob(9).setValue(0.75, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(rig.engine().getPitchBend(), 0.5f);
    EXPECT_NEAR(std::log2(rig.engine().getTargetPitchRatio()) * 12.0, 0.5 * rig.engine().getPitchBendRange(), 1e-3);
}

TEST(ControlBindings, SkewAndDoubleClickOnRefresh)
{
    Rig rig;
    auto& glide = rig.knob(1);
    auto& cutoff = rig.knob(10);
    auto& pan = rig.knob(3);
    auto& velocity = rig.knob(11);
    // Id 274 is a controller id outside the table, so the double-click set here by the skin must
    // survive the refresh.
    auto& controller = rig.knob(274);
    controller.setDoubleClickReturnValue(true, 0.75);
    auto& text = rig.knob(juce::var("http://example.com"));
    auto& none = rig.knob(juce::var());
    text.setValue(0.7, juce::dontSendNotification);
    none.setValue(0.7, juce::dontSendNotification);
    rig.refreshAll();

    // Skew 0.2 on glide and cutoff, none on pan; 0.5 to the power 1/0.2 = 1/32.
    EXPECT_DOUBLE_EQ(glide.getSkewFactor(), 0.2);
    EXPECT_DOUBLE_EQ(cutoff.getSkewFactor(), 0.2);
    EXPECT_DOUBLE_EQ(pan.getSkewFactor(), 1.0);
    // Half a turn of a skewed knob is 1/32 of the range.
    EXPECT_NEAR(cutoff.proportionOfLengthToValue(0.5), 1.0 / 32.0, 1e-12);

    // Table knobs take their double-click from getControlDefault, 0.5 for glide and 1.0 for
    // cutoff; velocity's −1 disables it.
    EXPECT_TRUE(glide.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ(glide.getDoubleClickReturnValue(), 0.5);
    EXPECT_DOUBLE_EQ(cutoff.getDoubleClickReturnValue(), 1.0);
    EXPECT_FALSE(velocity.isDoubleClickReturnEnabled());
    EXPECT_TRUE(controller.isDoubleClickReturnEnabled()) << "a controller knob keeps the skin's setting";
    EXPECT_DOUBLE_EQ(controller.getDoubleClickReturnValue(), 0.75);

    // Text ids and missing ids match no row: they show 0 and write nothing.
    EXPECT_EQ(text.getValue(), 0.0);
    EXPECT_EQ(none.getValue(), 0.0);
    EXPECT_FALSE(text.isDoubleClickReturnEnabled());
    const Snapshot before(rig.engine());
    text.setValue(0.3, juce::sendNotificationSync);
    none.setValue(0.3, juce::sendNotificationSync);
    EXPECT_TRUE(before == Snapshot(rig.engine()));
    // A text that reads as a number is still text.
    auto& numberText = rig.knob(juce::var("2"));
    numberText.setValue(0.9, juce::sendNotificationSync);
    EXPECT_TRUE(before == Snapshot(rig.engine()));
    EXPECT_TRUE(rig.events().empty());
}

TEST(ControlBindings, ControllerKnobsAndFaders)
{
    Rig rig;
    auto& knob = rig.knob(274);
    // Id 274 addresses controller 274 − 200 = 74; 0.5 × 127 = 63.5 goes out as 64, with status
    // 0xB0, a controller on channel 1.
    knob.setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(rig.events(), (std::vector<Event> { { 0xB0, 74, 64 } }));
    // Controller ids report a negative default, so no double-click, and the snapshot read gives 0
    // for them.
    EXPECT_FALSE(ControlBindings::getControlDefault(274) >= 0.0);
    EXPECT_EQ(rig.controlValue(0, 274), 0.0);

    // The controller value reaches the engine's table only after a render, and the refresh then
    // shows it as 64/127.
    rig.renderBlock();
    EXPECT_EQ(rig.engine().getControllerValue(74), 64);
    knob.setValue(0.0, juce::dontSendNotification);
    rig.refreshAll();
    EXPECT_DOUBLE_EQ(knob.getValue(), 64.0 / 127.0);

    // A fader sends its controller at every step of a drag, and shows the
    // stored value after a refresh.
    auto& fader = rig.fader(207);
    // Id 207 is controller 7; 0.25 × 127 = 31.75 is sent as 32, and 1.0 as 127.
    fader.setValue(0.25f, false, true);
    fader.setValue(1.0f, false, true);
    EXPECT_EQ(rig.events(), (std::vector<Event> { { 0xB0, 7, 32 }, { 0xB0, 7, 127 } }));
    rig.renderBlock();
    // Moved to 0 first, so the refresh has to bring the fader back to the stored 127, shown as
    // 1.0.
    fader.setValue(0.0f, true, false);
    rig.refreshAll();
    EXPECT_FLOAT_EQ(fader.getValue(), 1.0f);

    // Controller ids 328..399 have no controller to reach: nothing is queued
    // (id 456 - 200 would wrap to controller 0 in a byte), and they show 0.
    rig.renderBlock();
    // The render just above cleared the queue, so the empty check sees only what the high ids
    // queued.
    for (int id : { 328, 399 })
    {
        auto& high = rig.knob(id);
        high.setValue(1.0, juce::sendNotificationSync);
        rig.fader(id).setValue(0.6f, false, true);
        EXPECT_TRUE(rig.events().empty()) << id;
        high.setValue(0.9, juce::dontSendNotification);
        rig.refreshAll();
        EXPECT_EQ(high.getValue(), 0.0) << id;
    }
    // knobs.front() is the knob of id 274, which must still show 64/127.
    EXPECT_EQ(rig.knobs.front()->getValue(), 64.0 / 127.0) << "the real controller is still shown";
}

TEST(ControlBindings, GroupSelectors)
{
    struct Case
    {
        juce::String selector;
        bool attached;
        std::vector<int> written;
    };
    // The selector is read as a bitmask over group indices: 5 sets bits 0 and 2, 2 sets bit 1, 7
    // sets all three, and 13 = 8 + 4 + 1 keeps only groups 0 and 2.
    const Case cases[] = {
        { "", false, { 1 } },        // absent: the current group
        { "", true, { 1 } },         // empty
        { "5", true, { 0, 2 } },
        { "2", true, { 1 } },
        { "7", true, { 0, 1, 2 } },
        { "8", true, { 1 } },        // no bit inside three groups: the current one
        { "13", true, { 0, 2 } },    // bit 3 is beyond the groups
        { "abc", true, { 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.selector);
        Rig rig;
        rig.engine().selectGroup(1);
        auto& knob = rig.knob(101);
        if (c.attached)
        {
            knob.getProperties().set("9", c.selector);
            GroupSelector::attach(knob, GroupSelector::parse(c.selector));
        }
        // 0.75 stores 2 × 0.75 = 1.5 in each written group; the others keep 1.0.
        knob.setValue(0.75, juce::sendNotificationSync);
        for (int i = 0; i < 3; ++i)
        {
            const bool written = std::find(c.written.begin(), c.written.end(), i) != c.written.end();
            EXPECT_FLOAT_EQ(rig.group(i)->getSettings().attackScale, written ? 1.5f : 1.0f) << "group " << i;
        }
        // The refresh shows the lowest selected group.
        rig.group(c.written.front())->getSettings().attackScale = 0.5f;
        // The refresh reads the lowest written group's 0.5 and shows 0.5 / 2 = 0.25.
        rig.refreshAll();
        EXPECT_DOUBLE_EQ(knob.getValue(), 0.25);
    }

    // No current group and nothing selected: nothing written, the knob shows 0.
    Rig rig;
    // −1 clears the current group.
    rig.engine().selectGroup(-1);
    ASSERT_EQ(rig.engine().getCurrentGroup(), nullptr);
    // Selector "8" selects none of the three groups, and there is no current group to fall back
    // on.
    auto& knob = rig.knob(101, "8");
    const Snapshot before(rig.engine());
    knob.setValue(0.9, juce::sendNotificationSync);
    EXPECT_TRUE(before == Snapshot(rig.engine()));
    rig.refreshAll();
    EXPECT_EQ(knob.getValue(), 0.0);
}

// A refresh sets every control without notification: the engine's records
// stay byte for byte, nothing is queued, nothing re-applied.
TEST(ControlBindings, RefreshNeverWritesBack)
{
    // Non-default values across the instrument record, a group record and the bend, so any
    // write-back by a refresh would change bytes.
    Rig rig;
    auto& s = rig.engine().getSettings();
    s.gain = -7.25f;
    s.velocityLowDb = -33;
    s.interpolation = 2;
    s.delayEnabled = 1;
    s.fixedVelocity = 99;
    rig.group(0)->getSettings().outputBus = 4;
    rig.group(0)->getSettings().releaseTrigger = 1;
    rig.engine().setPitchBend(-0.3f);
    // A knob and a fader for every table row, all on selector "1" (group 0), plus controller
    // controls, combos and note buttons of both kinds.
    for (const auto& row : ControlBindings::knobRows())
    {
        rig.knob(row.id, "1");
        rig.fader(row.id, "1");
    }
    rig.knob(274);
    rig.fader(274);
    for (int id : { 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 200, 201 })
        rig.combo(id, 3, "1");
    for (int id : { 10, 100, 101, 102, 200, 201, 202, 203, 204 })
    {
        rig.button(id, true, 60, "1");
        rig.button(id, false, 60, "1");
    }
    const Snapshot before(rig.engine());
    // Refreshed twice, so a second pass over controls already at their shown values is covered
    // too.
    rig.refreshAll();
    rig.refreshAll();
    EXPECT_TRUE(before == Snapshot(rig.engine()));
    EXPECT_TRUE(rig.events().empty());
    EXPECT_EQ(rig.delegate.settingsCalls, 0);
    EXPECT_EQ(rig.delegate.activeGroupCalls, 0);
    EXPECT_TRUE(rig.keyboard.empty());
    EXPECT_TRUE(rig.calls.isEmpty());
}

TEST(ControlBindings, DuringALoadNothingIsWrittenOrShown)
{
    Rig rig;
    auto& knob = rig.knob(2);
    auto& box = rig.combo(1, 3);
    auto& effect = rig.button(200, true);
    // From here on the engine reports a load in progress.
    rig.startLoading();
    const Snapshot before(rig.engine());
    knob.setValue(0.1, juce::sendNotificationSync);
    box.setSelectedItemIndex(2, juce::sendNotificationSync);
    rig.click(effect);
    // Id 7 steps to the next group; the same snapshot check covers it, and selectOnlyGroup is
    // refused as well.
    rig.click(rig.button(7, false));
    EXPECT_TRUE(before == Snapshot(rig.engine()));
    EXPECT_EQ(rig.delegate.settingsCalls, 0);
    EXPECT_FALSE(rig.bindings->selectOnlyGroup(1));

    // A refresh during a load leaves the controls as they are.
    rig.refreshAll();
    EXPECT_DOUBLE_EQ(knob.getValue(), 0.1);
    EXPECT_EQ(box.getSelectedItemIndex(), 2);
}

//==== Buttons ===============================================================

TEST(ControlBindings, EffectSwitchesOnTogglingButtonsOnly)
{
    // Pointers to members, so one loop checks all five effect switches.
    const std::vector<std::pair<int, int32_t InstrumentSettings::*>> switches = {
        { 200, &InstrumentSettings::distortionEnabled }, { 201, &InstrumentSettings::delayEnabled },
        { 202, &InstrumentSettings::chorusEnabled },     { 203, &InstrumentSettings::reverbEnabled },
        { 204, &InstrumentSettings::cabinetEnabled },
    };
    for (const auto& [id, field] : switches)
    {
        SCOPED_TRACE(id);
        Rig rig;
        auto& s = rig.engine().getSettings();
        s.*field = 0;
        // A momentary button with an effect id writes nothing when clicked. Only a toggling one
        // flips the switch, with one settings re-apply per flip.
        auto& momentary = rig.button(id, false);
        rig.click(momentary);
        EXPECT_EQ(s.*field, 0);
        EXPECT_EQ(rig.delegate.settingsCalls, 0);

        auto& toggling = rig.button(id, true);
        rig.click(toggling);
        EXPECT_EQ(s.*field, 1);
        EXPECT_EQ(rig.delegate.settingsCalls, 1);
        // The momentary button still shows the switch after a refresh.
        rig.refreshAll();
        EXPECT_TRUE(momentary.getToggleState());
        EXPECT_TRUE(toggling.getToggleState());
        rig.click(toggling);
        EXPECT_EQ(s.*field, 0);
        EXPECT_EQ(rig.delegate.settingsCalls, 2);
        rig.refreshAll();
        EXPECT_FALSE(momentary.getToggleState());
    }
}

TEST(ControlBindings, MomentaryNoteButtonSendsOneNoteOnAndOneNoteOff)
{
    Rig rig;
    // A second button on the same note, used later for the case where incoming MIDI sets its
    // state.
    auto& button = rig.button(10, false, 60);
    auto& other = rig.button(10, false, 60);
    // Down, then the pointer leaves while pressed, then the release: one
    // note-on, one note-off.
    button.setState(juce::Button::buttonOver);
    EXPECT_TRUE(rig.events().empty());
    button.setState(juce::Button::buttonDown);
    // The bindings mark a pressed button with a "wasDown" property. A repeated buttonDown sends no
    // second note-on, and the release clears the mark.
    EXPECT_TRUE(static_cast<bool>(button.getProperties()["wasDown"]));
    button.setState(juce::Button::buttonDown);
    button.setState(juce::Button::buttonNormal);
    EXPECT_FALSE(static_cast<bool>(button.getProperties()["wasDown"]));
    button.setState(juce::Button::buttonOver);
    button.setState(juce::Button::buttonNormal);
    // A note-on of velocity 100 and a note-off of velocity 0, each also shown on the keyboard and
    // posted as a channel 1 message.
    EXPECT_EQ(rig.events(), (std::vector<Event> { { 0x90, 60, 100 }, { 0x80, 60, 0 } }));
    ASSERT_EQ(rig.keyboard.size(), 2u);
    ASSERT_EQ(rig.posted.size(), 2u);
    EXPECT_TRUE(rig.posted[0].isNoteOn());
    EXPECT_EQ(rig.posted[0].getNoteNumber(), 60);
    EXPECT_EQ(rig.posted[0].getVelocity(), 100);
    EXPECT_EQ(rig.posted[0].getChannel(), 1);
    EXPECT_TRUE(rig.posted[1].isNoteOff());
    EXPECT_EQ(rig.keyboard[1].getRawDataSize(), 3);

    // While incoming MIDI sets a button's state it sends nothing.
    rig.renderBlock();
    // Under the name "reflecting", the button's state changes send nothing.
    other.setName("reflecting");
    other.setState(juce::Button::buttonDown);
    other.setState(juce::Button::buttonNormal);
    EXPECT_TRUE(rig.events().empty());
    EXPECT_EQ(rig.posted.size(), 2u);

    // A click on a momentary note button does nothing of its own.
    rig.bindings->buttonClicked(button);
    EXPECT_TRUE(rig.events().empty());
}

TEST(ControlBindings, NoteButtonsSendOnlyNotesOneTo127)
{
    // Notes outside 1..127 are refused whole, not wrapped into a byte.
    for (int note : { 0, 128, 300, -5 })
    {
        SCOPED_TRACE(note);
        Rig rig;
        auto& momentary = rig.button(10, false, note);
        momentary.setState(juce::Button::buttonDown);
        momentary.setState(juce::Button::buttonNormal);
        auto& toggling = rig.button(10, true, note);
        rig.click(toggling);
        rig.click(toggling);
        EXPECT_TRUE(rig.events().empty()) << "300 must not become note 44";
        EXPECT_TRUE(rig.keyboard.empty());
        EXPECT_TRUE(rig.posted.empty());
    }
    // A button without a note counts as note 0.
    Rig rig;
    auto& bare = rig.button(10, false);
    bare.setState(juce::Button::buttonDown);
    EXPECT_TRUE(rig.events().empty());

    // Notes 1 and 127 are sent; a toggling button only queues.
    auto& low = rig.button(10, true, 1);
    auto& high = rig.button(10, true, 127);
    rig.click(low);
    rig.click(high);
    rig.click(low);
    // Each toggling click queues a note-on when turned on and a note-off when turned off. Nothing
    // goes to the keyboard or is posted.
    EXPECT_EQ(rig.events(), (std::vector<Event> { { 0x90, 1, 100 }, { 0x90, 127, 100 }, { 0x80, 1, 0 } }));
    EXPECT_TRUE(rig.keyboard.empty());
    EXPECT_TRUE(rig.posted.empty());
}

TEST(ControlBindings, HeldNoteButtonIsReleasedWhenControlsGo)
{
    Rig rig;
    auto& held = rig.button(10, false, 64);
    rig.button(10, false, 65);  // never pressed
    held.setState(juce::Button::buttonDown);
    // Called twice: the second call finds nothing held, so only one note-off is queued, and the
    // never-pressed note 65 sends nothing.
    rig.bindings->releaseHeldNoteButtons(rig.buttons);
    rig.bindings->releaseHeldNoteButtons(rig.buttons);
    EXPECT_EQ(rig.events(), (std::vector<Event> { { 0x90, 64, 100 }, { 0x80, 64, 0 } }));
    ASSERT_EQ(rig.keyboard.size(), 2u);
    EXPECT_TRUE(rig.keyboard[1].isNoteOff()) << "the key goes dark";
    // The button's own release afterwards sends nothing more.
    held.setState(juce::Button::buttonNormal);
    EXPECT_EQ(rig.events().size(), 2u);
}

TEST(ControlBindings, GroupStepping)
{
    Rig rig;
    rig.engine().selectGroup(1);
    // Groups 0 and 1 are active and group 1 is current; the callback count is then reset.
    rig.engine().activateGroup(rig.group(0));
    rig.engine().activateGroup(rig.group(1));
    rig.delegate.activeGroupCalls = 0;
    auto& next = rig.button(7, false);
    auto& previous = rig.button(6, false);
    // Next moves to group 2 and makes it the only active group, with one active-group callback; at
    // the last group it stays, with no callback.
    rig.click(next);
    EXPECT_EQ(rig.engine().getCurrentGroupIndex(), 2);
    EXPECT_EQ(rig.engine().getActiveGroups(), (std::vector<MGroup*> { rig.group(2) }));
    EXPECT_EQ(rig.group(0)->getSettings().active, 0);
    EXPECT_EQ(rig.group(1)->getSettings().active, 0);
    EXPECT_EQ(rig.group(2)->getSettings().active, 1);
    EXPECT_EQ(rig.delegate.activeGroupCalls, 1);
    rig.click(next);
    EXPECT_EQ(rig.engine().getCurrentGroupIndex(), 2) << "no wrap";
    EXPECT_EQ(rig.delegate.activeGroupCalls, 1);

    // Two clicks on previous reach group 0 and a third stays there; only the two moves add
    // callbacks, for a total of 3.
    rig.click(previous);
    rig.click(previous);
    EXPECT_EQ(rig.engine().getCurrentGroupIndex(), 0);
    rig.click(previous);
    EXPECT_EQ(rig.engine().getCurrentGroupIndex(), 0);
    EXPECT_EQ(rig.delegate.activeGroupCalls, 3);

    // No current group: next selects group 0, previous does nothing.
    rig.engine().selectGroup(-1);
    rig.click(previous);
    EXPECT_EQ(rig.engine().getCurrentGroup(), nullptr);
    rig.click(next);
    EXPECT_EQ(rig.engine().getCurrentGroupIndex(), 0);

    // Indices outside 0..2 are refused.
    EXPECT_FALSE(rig.bindings->selectOnlyGroup(3));
    EXPECT_FALSE(rig.bindings->selectOnlyGroup(-1));
}

TEST(ControlBindings, StopButtonFastReleasesPlayingVoices)
{
    Rig rig;
    rig.kit.noteOn(60);
    rig.kit.noteOn(64);
    rig.renderBlock();
    const int playing = rig.kit.playingVoices();
    ASSERT_GE(playing, 2);
    // Id 9 releases every playing voice, so each is still playing but no longer held; rendering
    // then runs them out within 20 blocks.
    rig.click(rig.button(9, false));
    int releasing = 0;
    for (int i = 0; i < rig.engine().getNumVoices(); ++i)
        releasing += rig.engine().getVoice(i)->isPlaying() && !rig.engine().getVoice(i)->isHeld() ? 1 : 0;
    EXPECT_EQ(releasing, playing);
    for (int i = 0; i < 20 && rig.kit.playingVoices() > 0; ++i)
        rig.renderBlock();
    EXPECT_EQ(rig.kit.playingVoices(), 0);
}

TEST(ControlBindings, MenusChoosersAndInstrumentSteps)
{
    Rig rig;
    // Ids 1, 2 and 3 ask for the instrument menu, the group menu and the file chooser, in that
    // order.
    rig.click(rig.button(1, false));
    rig.click(rig.button(2, false));
    rig.click(rig.button(3, false));
    EXPECT_EQ(rig.calls, juce::StringArray({ "instrument menu", "group menu", "load chooser" }));

    // Previous and next stop at both ends of the list.
    auto& previous = rig.button(4, false);
    auto& next = rig.button(5, false);
    rig.calls.clear();
    // With 3 instruments, at index 0 previous is ignored and next loads 1. At index 2 next is
    // ignored and previous loads 1. At −1 previous is ignored and next loads 0.
    rig.currentInstrument = 0;
    rig.click(previous);
    rig.click(next);
    rig.currentInstrument = 2;
    rig.click(next);
    rig.click(previous);
    rig.currentInstrument = -1;  // an instrument from outside the list
    rig.click(previous);
    rig.click(next);
    EXPECT_EQ(rig.calls, juce::StringArray({ "load 1", "load 1", "load 0" }));
}

TEST(ControlBindings, GroupFlagsOnSelectedGroups)
{
    Rig rig;
    rig.engine().deactivateAllGroups();
    rig.engine().selectGroup(2);
    // Selector "3" picks groups 0 and 1, while group 2 is current but not selected.
    auto& release = rig.button(100, true, -1, "3");
    auto& disabled = rig.button(101, true, -1, "3");
    auto& active = rig.button(102, true, -1, "3");
    rig.click(release);
    rig.click(disabled);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(rig.group(i)->getSettings().releaseTrigger, i < 2 ? 1 : 0);
        EXPECT_EQ(rig.group(i)->getSettings().disabled, i < 2 ? 1 : 0);
    }
    rig.click(active);
    // Active turns groups 0 and 1 on together, with two active-group callbacks, then off again;
    // group flags never call the settings re-apply.
    EXPECT_EQ(rig.engine().getActiveGroups(), (std::vector<MGroup*> { rig.group(0), rig.group(1) }));
    EXPECT_EQ(rig.delegate.activeGroupCalls, 2);
    rig.click(active);
    EXPECT_TRUE(rig.engine().getActiveGroups().empty());
    EXPECT_EQ(rig.delegate.settingsCalls, 0) << "group flags re-apply nothing";

    // The refresh shows the lowest selected group; without any group the
    // button is left alone.
    rig.group(0)->getSettings().releaseTrigger = 0;
    rig.engine().activateGroup(rig.group(0));
    rig.refreshAll();
    // Shown from group 0, the lowest selected: releaseTrigger, reset to 0, shows off, disabled is
    // still on, and active is on again.
    EXPECT_FALSE(release.getToggleState());
    EXPECT_TRUE(disabled.getToggleState());
    EXPECT_TRUE(active.getToggleState());
    rig.engine().selectGroup(-1);
    // No selector and no current group, so the refresh leaves the toggle as it was set.
    auto& current = rig.button(101, true);
    current.setToggleState(true, juce::dontSendNotification);
    rig.refreshAll();
    EXPECT_TRUE(current.getToggleState());
}

TEST(ControlBindings, WebLinkButtons)
{
    Rig rig;
    // Id 11 opens the instrument's website, and a text id opens itself. Only two reach the
    // launcher; a path, an address with a line break, a file scheme, an empty website and a void
    // id are all refused.
    rig.website = "https://example.com/instrument";
    rig.click(rig.button(11, false));
    rig.click(rig.button(juce::var("http://example.com/help"), false));
    rig.click(rig.button(juce::var("/bin/sh"), false));
    rig.click(rig.button(juce::var("http://a\nb"), false));
    rig.website = "file:///etc";
    rig.click(*rig.buttons.front());
    rig.website = {};
    rig.click(*rig.buttons.front());
    rig.click(rig.button(juce::var(), false));
    EXPECT_EQ(rig.calls, juce::StringArray({ "open https://example.com/instrument", "open http://example.com/help" }));
}

//==== Combo boxes ===========================================================

TEST(ControlBindings, ComboBoxTable)
{
    struct Case
    {
        int id;
        int32_t InstrumentSettings::*settings;
        int32_t GroupSettings::*group;
        bool reapply;
    };
    using IS = InstrumentSettings;
    using GS = GroupSettings;
    // Each combo stores the zero-based index of the chosen item; reapply marks the ids whose
    // change calls the settings re-apply.
    const Case cases[] = {
        { 1, &IS::interpolation, nullptr, false },  { 2, &IS::velocityCurve, nullptr, false },
        { 3, &IS::playMode, nullptr, false },       { 4, &IS::lfoShape, nullptr, true },
        { 5, &IS::lfoTarget, nullptr, false },      { 6, &IS::lfoDepthSource, nullptr, false },
        { 7, &IS::filterType, nullptr, true },      { 200, &IS::delaySyncLeft, nullptr, true },
        { 201, &IS::delaySyncRight, nullptr, true }, { 100, nullptr, &GS::activation, false },
        { 101, nullptr, &GS::zoneChoice, false },   { 102, nullptr, &GS::outputBus, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        Rig rig;
        rig.engine().selectGroup(1);
        // 20 items under selector "5" (groups 0 and 2), while group 1 is current.
        auto& box = rig.combo(c.id, 20, "5");
        const Snapshot before(rig.engine());
        box.setSelectedItemIndex(17, juce::sendNotificationSync);
        const int expected = c.id == 102 ? 15 : 17;  // item "16" and beyond: bus 15
        if (c.settings != nullptr)
        {
            EXPECT_EQ(rig.engine().getSettings().*c.settings, expected);
        }
        else
        {
            EXPECT_EQ(rig.group(0)->getSettings().*c.group, expected);
            EXPECT_EQ(rig.group(2)->getSettings().*c.group, expected);
            EXPECT_EQ(before.groups[1], Snapshot(rig.engine()).groups[1]) << "the current group is not selected";
        }
        EXPECT_EQ(rig.delegate.settingsCalls, c.reapply ? 1 : 0);

        // Shown back; a stored value without an item shows none.
        box.setSelectedItemIndex(0, juce::dontSendNotification);
        // The index was cleared silently, so the refresh has to restore 17, or 15 for the bus.
        rig.refreshAll();
        EXPECT_EQ(box.getSelectedItemIndex(), expected);
        // 25 and −1 have no item among 20, so nothing is selected and the text is empty.
        if (c.settings != nullptr)
            rig.engine().getSettings().*c.settings = 25;
        else
            rig.group(0)->getSettings().*c.group = -1;
        rig.refreshAll();
        EXPECT_EQ(box.getSelectedItemIndex(), -1);
        EXPECT_EQ(box.getText(), "");
    }

    Rig rig;
    rig.engine().selectGroup(0);
    auto& bus = rig.combo(102, 16);
    bus.setSelectedItemIndex(15, juce::sendNotificationSync);  // item "16"
    EXPECT_EQ(rig.group(0)->getSettings().outputBus, 15);
    // No item chosen stores nothing (an output bus of -1 would be kept).
    bus.setSelectedId(0, juce::sendNotificationSync);
    EXPECT_EQ(rig.group(0)->getSettings().outputBus, 15);

    // Interpolation 7 has no item among three: none shown.
    auto& interpolation = rig.combo(1, 3);
    rig.engine().getSettings().interpolation = 7;
    interpolation.setSelectedItemIndex(1, juce::dontSendNotification);
    rig.refreshAll();
    EXPECT_EQ(interpolation.getSelectedItemIndex(), -1);

    // Group combos without any group are left alone; other ids too.
    rig.engine().selectGroup(-1);
    auto& orphan = rig.combo(101, 4);
    auto& unbound = rig.combo(55, 4);
    orphan.setSelectedItemIndex(3, juce::dontSendNotification);
    unbound.setSelectedItemIndex(2, juce::dontSendNotification);
    const Snapshot before(rig.engine());
    orphan.setSelectedItemIndex(1, juce::sendNotificationSync);
    unbound.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_TRUE(before == Snapshot(rig.engine()));
    rig.refreshAll();
    // Both combos keep the index that was set, because neither the change nor the refresh touches
    // them.
    EXPECT_EQ(orphan.getSelectedItemIndex(), 1);
    EXPECT_EQ(unbound.getSelectedItemIndex(), 1);
}

//==== Echo ==================================================================

TEST(NoteEcho, NotesControllersAndBendShowWithoutBeingSentAgain)
{
    Rig rig;
    auto& momentary = rig.button(10, false, 60);
    auto& toggling = rig.button(10, true, 60);
    auto& otherNote = rig.button(10, false, 61);
    auto& notNoteButton = rig.button(11, false, 60);
    auto& textId = rig.button(juce::var("10"), false, 60);
    auto& controller = rig.knob(207);
    auto& volume = rig.knob(7);
    auto& bend = rig.knob(9);
    auto& fader = rig.fader(207);
    fader.setValue(0.0f, true, false);
    // Echo path for incoming MIDI: it only moves controls and never sends.
    auto reflect = [&](const juce::MidiMessage& m) { NoteEcho::reflect(m, rig.buttons, rig.knobs); };

    // A note-on on any channel sets every note button of that note down.
    reflect(juce::MidiMessage::noteOn(3, 60, static_cast<juce::uint8>(90)));
    EXPECT_EQ(momentary.getState(), juce::Button::buttonDown);
    EXPECT_EQ(toggling.getState(), juce::Button::buttonDown);
    EXPECT_EQ(otherNote.getState(), juce::Button::buttonNormal);
    EXPECT_EQ(notNoteButton.getState(), juce::Button::buttonNormal);
    EXPECT_EQ(textId.getState(), juce::Button::buttonNormal) << "a text id is no number";
    EXPECT_EQ(momentary.getName(), "");
    // A note-on of velocity 0 releases, as a note-off does.
    reflect(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(0)));
    EXPECT_EQ(momentary.getState(), juce::Button::buttonNormal);
    EXPECT_EQ(toggling.getState(), juce::Button::buttonNormal);
    // Velocity 1 presses, and a note-off on another channel releases.
    reflect(juce::MidiMessage::noteOn(16, 60, static_cast<juce::uint8>(1)));
    reflect(juce::MidiMessage::noteOff(2, 60, static_cast<juce::uint8>(64)));
    EXPECT_EQ(momentary.getState(), juce::Button::buttonNormal);
    // Nothing went back into the engine or out to the keys.
    EXPECT_TRUE(rig.events().empty());
    EXPECT_TRUE(rig.keyboard.empty());
    EXPECT_TRUE(rig.posted.empty());
    EXPECT_FALSE(static_cast<bool>(momentary.getProperties()["wasDown"]));

    // Controller 7 moves the knob of id 207 only; faders do not follow.
    volume.setValue(0.25, juce::dontSendNotification);
    reflect(juce::MidiMessage::controllerEvent(5, 7, 64));
    EXPECT_DOUBLE_EQ(controller.getValue(), 64.0 / 127.0);
    EXPECT_DOUBLE_EQ(volume.getValue(), 0.25);
    EXPECT_EQ(fader.getValue(), 0.0f);
    // Controller 8 has no knob here (no id 208), so nothing moves.
    reflect(juce::MidiMessage::controllerEvent(1, 8, 100));
    EXPECT_DOUBLE_EQ(controller.getValue(), 64.0 / 127.0);

    // The pitch wheel moves the bend knob: centre and full.
    reflect(juce::MidiMessage::pitchWheel(1, 8192));
    // Wheel 8192 of 16383 shows as 8192 / 16383 ≈ 0.50003, computed in float; 16383 shows as
    // exactly 1.
    EXPECT_DOUBLE_EQ(bend.getValue(), static_cast<double>(8192.0f / 16383.0f));
    EXPECT_NEAR(bend.getValue(), 0.50003, 1e-5);
    reflect(juce::MidiMessage::pitchWheel(9, 16383));
    EXPECT_DOUBLE_EQ(bend.getValue(), 1.0);
    EXPECT_DOUBLE_EQ(controller.getValue(), 64.0 / 127.0);

    // Moving knobs by echo writes nothing to the engine: no events, no re-apply, and the bend is
    // still 0.
    EXPECT_TRUE(rig.events().empty());
    EXPECT_EQ(rig.delegate.settingsCalls, 0);
    EXPECT_FLOAT_EQ(rig.engine().getPitchBend(), 0.0f) << "the knob did not write the bend";
}
