#pragma once
#include "WebLink.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class GroupSelector;
class MGroup;
class MInstrument;
class RFader;
struct GroupSettings;
struct InstrumentSettings;

// What the skin's knobs, faders, buttons and combo boxes do to the engine, and
// how they show the engine's state again. The editor forwards its control
// listeners here and hands over the player's control lists for refreshes.
//
// A control is bound by its control id (property "2"), compared as a number
// only when it holds one, and acts on the groups its group selector picks.
// Message thread only. Every engine read and write happens under the engine
// guard; while a load holds the engine the guard is refused and the change is
// ignored (the rebuild after the load shows the engine's state again).
class ControlBindings
{
public:
    // Takes and releases the engine guard; lock returns false, without
    // holding it, while a load holds the engine.
    struct EngineGuard
    {
        std::function<bool()> lock;
        std::function<void()> unlock;
    };

    // What the buttons reach beyond the engine: the editor's menus and
    // choosers, the instrument list, the browser, and where a momentary note
    // button shows its notes. Unset entries do nothing.
    struct Actions
    {
        std::function<void()> showInstrumentMenu;    // button 1
        std::function<void()> showGroupMenu;         // button 2
        std::function<void()> chooseInstrumentFile;  // button 3, the "Load Instrument" chooser
        std::function<int()> numInstruments;
        std::function<int()> currentInstrumentIndex;
        std::function<void(int index)> loadInstrumentAt;  // buttons 4 and 5
        std::function<juce::String()> website;       // button 11
        WebLink::Launcher launcher;                  // web links; empty: the desktop's browser
        // A momentary note button's note-on or note-off, after it was queued:
        // lights the on-screen keys (without queueing the note again) and
        // reflects it on the other note buttons.
        std::function<void(const juce::MidiMessage&)> showOnKeyboard;
        std::function<void(const juce::MidiMessage&)> postNoteMessage;
    };

    // How a knob or fader row reaches the engine.
    enum class Target { settingsFloat, settingsInt, groupFloat, pitchBend };
    // What follows the write: nothing, MInstrument::updateSettings once, or
    // MGroup::updateZones on each written group.
    enum class Reapply { none, settings, zones };

    struct KnobRow
    {
        int id;
        Target target;
        float InstrumentSettings::*settingsFloat;
        int32_t InstrumentSettings::*settingsInt;
        float GroupSettings::*groupFloat;
        double (*write)(double x);  // control position -> stored value
        double (*read)(double v);   // stored value -> control position
        Reapply reapply;
        double doubleClick;         // position; -1 for none
    };

    // Controllers 0..127 are the ones MIDI and the engine carry.
    static constexpr int firstControllerId = 200;
    static constexpr int lastControllerId = 327;
    // Momentary note buttons keep this property while their note sounds.
    static const juce::Identifier wasDownProperty;
    // The name a note button has while incoming MIDI sets its state.
    static const juce::String reflectingName;

    ControlBindings(MInstrument& engine, EngineGuard guard, Actions actions);

    //==== The tables ========================================================
    // The control id as a row number: its int, or -1 when it holds none (a
    // text, nothing, or a negative number).
    static int rowId(const juce::var& controlId);
    static int rowIdOf(const juce::Component& control);
    static const KnobRow* findKnobRow(int id);
    static const std::vector<KnobRow>& knobRows();
    static bool isControllerId(int id) { return id >= firstControllerId && id <= lastControllerId; }
    // The ids knobs and faders treat as controllers: those above the last one
    // queue and show nothing.
    static bool isControllerRow(int id) { return id >= firstControllerId && id < 400; }

    // The groups a selector picks (none: the current group, which may be
    // absent and is then left out).
    std::vector<MGroup*> getSelectedGroups(const GroupSelector* selector);
    MGroup* getFirstSelectedGroup(const GroupSelector* selector);

    // Writes position x by the knob and fader table (engine settings, the
    // groups, the pitch bend or a controller event) and re-applies the row.
    void setControlValue(std::vector<MGroup*> groups, const juce::var& controlId, double x);
    // The position a row shows: from the settings or from group (0 when group
    // is null); 0 for ids without a row and for controller ids.
    double getControlValue(const MGroup* group, const juce::var& controlId);
    // The double-click position of a row, or -1.
    static double getControlDefault(const juce::var& controlId);
    // Makes the group at index the only active and the current group; false
    // (nothing changed) outside the group list or during a load.
    bool selectOnlyGroup(int index);
    // The group names in index order and the current group's index (-1 for
    // none); false, with nothing read, during a load.
    bool readGroups(std::vector<std::string>& names, int& currentIndex);

    //==== The controls' listeners ===========================================
    void sliderValueChanged(juce::Slider& slider);
    void faderValueChanged(RFader& fader);
    void buttonClicked(juce::Button& button);
    void buttonStateChanged(juce::Button& button);
    void comboBoxChanged(juce::ComboBox& comboBox);

    //==== Refreshes (set without notification: they never write back) =====
    void refreshKnobsAndFaders(const std::vector<std::unique_ptr<juce::Slider>>& knobs,
                               const std::vector<std::unique_ptr<RFader>>& faders);
    void refreshComboBoxes(const std::vector<std::unique_ptr<juce::ComboBox>>& comboBoxes);
    void refreshButtons(const std::vector<std::unique_ptr<juce::Button>>& buttons);

    // Sends the note-off of every momentary note button still held (before the
    // player's controls are replaced, and when the editor closes).
    void releaseHeldNoteButtons(const std::vector<std::unique_ptr<juce::Button>>& buttons);

private:
    class Guarded;

    std::vector<MGroup*> selectedGroups(const GroupSelector* selector) const;
    void controlMoved(const juce::Component& control, double x);
    // Writes position x to the row with this id (a controller id queues a
    // controller event instead); pickGroups() gives the groups, called under
    // the engine guard.
    template <typename PickGroups>
    void writeById(int id, double x, PickGroups&& pickGroups);
    void writeRow(const KnobRow& row, const std::vector<MGroup*>& groups, double x);
    double readRow(const KnobRow& row, const MGroup* group) const;
    void queueController(int id, double x);
    void queueNote(bool on, int note);
    void momentaryNote(juce::Button& button, bool on, int note);
    // Store and read of a combo box's row; false for ids without one.
    bool storeChoice(int id, const std::vector<MGroup*>& groups, int index);
    bool readChoice(int id, const MGroup* group, int& value) const;

    MInstrument& engine;
    EngineGuard guard;
    Actions actions;
};
