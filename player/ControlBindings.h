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
class MInstrument;
class RFader;
struct EngineSnapshot;
struct GroupSettings;
struct InstrumentSettings;

// What the skin's knobs, faders, buttons and combo boxes do to the engine, and
// how they show the engine's state again. The editor forwards its control
// listeners here and hands over the player's control lists for refreshes.
//
// A control is bound by its control id (property "2"), compared as a number
// only when it holds one, and acts on the groups its group selector picks
// (by index in the group list).
//
// Message thread only, and nothing here waits for another thread: changes
// are handed over to the engine (EngineControl), which applies them between
// two blocks; refreshes read the engine's newest snapshot and give up when
// its owner lock is busy (they return false and the editor tries again).
// While a load rebuilds the engine, controls write nothing (controller
// events aside, which are MIDI) and a group change handed over just before
// it is dropped; the rebuild after the load shows the engine's state again.
class ControlBindings
{
public:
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

    ControlBindings(MInstrument& engine, Actions actions);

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

    // The indexes of the groups a selector picks among count groups (none:
    // the current group, left out when there is none).
    static std::vector<int> selectedGroups(const GroupSelector* selector, int count, int current);

    // Writes position x by the knob and fader table (engine settings, the
    // groups at these indexes, the pitch bend or a controller event) and
    // re-applies the row.
    void setControlValue(const std::vector<int>& groups, const juce::var& controlId, double x);
    // The position a row shows: from the settings or from the group at index
    // group of a snapshot (0 when there is none); 0 for ids without a row and
    // for controller ids.
    static double getControlValue(const EngineSnapshot& snapshot, int group, const juce::var& controlId);
    // The double-click position of a row, or -1.
    static double getControlDefault(const juce::var& controlId);
    // Makes the group at index the only active and the current group; false
    // (nothing handed over) outside the group list or during a load.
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
    // Each shows what a snapshot holds; false when none could be read now
    // (a load runs, or the engine's owner lock is busy): the caller asks again.
    bool refreshKnobsAndFaders(const std::vector<std::unique_ptr<juce::Slider>>& knobs,
                               const std::vector<std::unique_ptr<RFader>>& faders);
    bool refreshComboBoxes(const std::vector<std::unique_ptr<juce::ComboBox>>& comboBoxes);
    bool refreshButtons(const std::vector<std::unique_ptr<juce::Button>>& buttons);

    // Sends the note-off of every momentary note button still held (before the
    // player's controls are replaced, and when the editor closes).
    void releaseHeldNoteButtons(const std::vector<std::unique_ptr<juce::Button>>& buttons);

private:
    // The groups a control's selector picks in the engine's newest group list.
    std::vector<int> groupsOf(const juce::Component& control, uint64_t& generation) const;
    void controlMoved(const juce::Component& control, double x);
    // Writes position x to the row with this id (a controller id queues a
    // controller event instead) for the groups given.
    void writeById(int id, double x, const std::vector<int>& groups, uint64_t generation);
    void writeRow(const KnobRow& row, const std::vector<int>& groups, uint64_t generation, double x);
    static double readRow(const KnobRow& row, const EngineSnapshot& snapshot, int group);
    void queueController(int id, double x);
    void queueNote(bool on, int note);
    void momentaryNote(juce::Button& button, bool on, int note);
    // Store and read of a combo box's row; false for ids without one.
    bool storeChoice(int id, const std::vector<int>& groups, uint64_t generation, int index);
    static bool readChoice(int id, const EngineSnapshot& snapshot, int group, int& value);

    MInstrument& engine;
    Actions actions;
};
