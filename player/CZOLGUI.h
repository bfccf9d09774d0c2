#pragma once
#include "CEditorLink.h"
#include "CLoadingComponent.h"
#include "CPlayerControlListener.h"
#include "CPlayerGUI.h"
#include "ControlBindings.h"
#include "EditorChoosers.h"
#include "EditorMenus.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <functional>
#include <memory>

class CZOL;

// The plug-in's editor: the skinned player of the loaded instrument, the panel
// shown when no instrument was found, the loading overlay, the meters and
// labels it keeps up to date, and the link through which the processor's
// other threads reach the open editor.
//
// Message thread, except the CEditorLink entries that say otherwise. The
// editor registers with the processor at the end of its constructor and
// unregisters first thing in its destructor.
class CZOLGUI : public juce::AudioProcessorEditor,
                public CPlayerControlListener,
                public juce::AsyncUpdater,
                public juce::MessageListener,
                public juce::MultiTimer,
                public CEditorLink
{
public:
    static constexpr int defaultWidth = 600;
    static constexpr int defaultHeight = 250;
    static constexpr int meterTimer = 1;
    static constexpr int overlayTimer = 2;
    static constexpr int meterIntervalMs = 50;
    // The largest side a skin may give the editor.
    static constexpr int maxSide = 8192;

    explicit CZOLGUI(CZOL& processor);
    ~CZOLGUI() override;

    //==== juce::Component ==================================================
    void paint(juce::Graphics& g) override;
    // Keeps the flag that the audio thread reads (isShownForEcho).
    void visibilityChanged() override;
    // The host's window has taken a new size: painted whole (see rebuildPlayer).
    void parentSizeChanged() override;

    //==== juce::MidiKeyboardState::Listener ================================
    // Keys played on screen go into the engine's queue; calls from other
    // threads (host notes echoed by the audio thread) only light the keys.
    void handleNoteOn(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;

    //==== The skin's controls (see ControlBindings) ========================
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;
    // Every step of a drag is applied.
    void faderValueChanged(RFader* fader, bool final) override;
    // Clicks on the instrument and group labels (see EditorMenus).
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    //==== juce::AsyncUpdater ===============================================
    void handleAsyncUpdate() override;

    //==== juce::MessageListener ============================================
    void handleMessage(const juce::Message& message) override;

    //==== juce::MultiTimer =================================================
    void timerCallback(int timerId) override;

    //==== CEditorLink ======================================================
    bool isShownForEcho() const override { return shownForEcho.load(std::memory_order_relaxed); }
    juce::MidiKeyboardState& getKeyboardState() override { return player->keyboardState; }
    void showOnKeyboard(const juce::MidiMessage& message) override;
    juce::MessageListener& getNoteMessageListener() override { return *this; }
    void loadRequested(juce::int32 colour, int delayMs) override;
    void setLoadProgressAsync(float fraction) override;
    void loadFinished(bool succeeded) override;
    void refreshAsync() override { triggerAsyncUpdate(); }

    //==== The editor's own operations ======================================
    // Rebuilds the player from the engine's skin and shows it.
    void rebuildPlayer();
    // The labels with control ids 1 (instrument name), 2 (current group) and
    // 3 (the active groups' names, each followed by a blank). Nothing while
    // a load rebuilds the engine.
    // false when the engine could not be read at once (see refreshAllControls).
    bool refreshInstrumentLabels();
    bool refreshGroupLabels();
    // Takes all meter peaks (and clears them); timer 1.
    void updateMeters();
    // The overlay operations the processor's load requests use.
    void setLoadingColour(juce::Colour colour);
    void showLoadingOverlay(int delayMs);
    void hideLoadingOverlay();
    // Asks for a folder of instruments and scans it (the panel's button).
    void chooseInstrumentFolder();
    // The menus of the instrument list and of the groups (asynchronous).
    void showInstrumentMenu();
    void showGroupMenu();
    // Makes the group at index the only active and the current group.
    void selectOnlyGroup(int index);
    // Knobs and faders, combo boxes, buttons, then the labels, all read from
    // the engine and set without notification.
    void refreshAllControls();
    // Posts a note to this editor, which shows it on every note button of
    // its note.
    void postNoteMessage(const juce::MidiMessage& message);
    // The last step of construction: makes this the processor's editor, then
    // finishes a load the constructor saw running (or asked for) that has
    // ended meanwhile, since that load found no editor to tell.
    void registerWithProcessor();

    // For tests: the panel (null when the list was not empty), its label and
    // button.
    juce::Component* getNoInstrumentPanel() const { return noInstrumentPanel; }
    juce::Label* getPanelLabel() const { return panelLabel; }
    juce::TextButton* getPanelButton() const { return panelButton; }
    CPlayerGUI& getPlayer() const { return *player; }
    CLoadingComponent& getLoadingOverlay() const { return *loadingOverlay; }
    EditorMenus& getMenus() const { return *menus; }
    EditorChoosers& getChoosers() const { return *choosers; }

private:
    void makeBindingsMenusAndChoosers();

    CZOL* plugin;
    CPlayerGUI* player = nullptr;
    std::unique_ptr<CLoadingComponent> loadingOverlay;
    juce::Component* noInstrumentPanel = nullptr;
    juce::Label* panelLabel = nullptr;
    juce::TextButton* panelButton = nullptr;

    std::atomic<bool> shownForEcho { false };
    // The constructor saw a load running, or asked for one.
    bool awaitingLoad = false;
    // When the loading overlay may show (the high-resolution counter's ms).
    double overlayDueMs = 0.0;
    // Made here, on the message thread: the weak-reference masters that the
    // audio thread's message posts and the pool thread's progress closures
    // share are then never created lazily on those threads.
    juce::WeakReference<juce::MessageListener> listenerReference;
    juce::Component::SafePointer<CZOLGUI> selfReference;
    std::unique_ptr<ControlBindings> bindings;
    std::unique_ptr<EditorMenus> menus;
    std::unique_ptr<EditorChoosers> choosers;
    // Set while a note button's note goes to the on-screen keys: the button
    // has queued it already, so the keyboard listener does not queue it again.
    // Set while the editor itself lights keys (echoed host notes, a note
    // button's notes): the keyboard's listener queues nothing then.
    bool keyboardFedByEditor = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CZOLGUI)
};
