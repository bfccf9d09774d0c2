#pragma once
#include "CEditorLink.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>

class CZOL;

// The plug-in's editor: the panel shown when no instrument was found, and the
// link through which the processor's other threads reach the open editor.
//
// Message thread, except the CEditorLink entries that say otherwise. The
// editor registers with the processor at the end of its constructor and
// unregisters first thing in its destructor.
class CZOLGUI : public juce::AudioProcessorEditor,
                public juce::MidiKeyboardState::Listener,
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

    explicit CZOLGUI(CZOL& processor);
    ~CZOLGUI() override;

    //==== juce::Component ==================================================
    void paint(juce::Graphics& g) override;
    // Keeps the flag that the audio thread reads (isShownForEcho).
    void visibilityChanged() override;

    //==== juce::MidiKeyboardState::Listener ================================
    // Keys played on screen go into the engine's queue; calls from other
    // threads (host notes echoed by the audio thread) only light the keys.
    void handleNoteOn(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;

    //==== juce::AsyncUpdater ===============================================
    void handleAsyncUpdate() override;

    //==== juce::MessageListener ============================================
    void handleMessage(const juce::Message& message) override;

    //==== juce::MultiTimer =================================================
    void timerCallback(int timerId) override;

    //==== CEditorLink ======================================================
    bool isShownForEcho() const override { return shownForEcho.load(std::memory_order_relaxed); }
    juce::MidiKeyboardState& getKeyboardState() override { return keyboardState; }
    juce::MessageListener& getNoteMessageListener() override { return *this; }
    void loadRequested(juce::int32 colour, int delayMs) override;
    void setLoadProgressAsync(float fraction) override;
    void loadFinished(bool succeeded) override;
    void refreshAsync() override { triggerAsyncUpdate(); }

    //==== The editor's own operations ======================================
    // Rebuilds the player from the engine's skin and shows it.
    void rebuildPlayer();
    // Takes all meter peaks (and clears them); timer 1.
    void updateMeters();
    // The overlay operations the processor's load requests use.
    void setLoadingColour(juce::Colour colour);
    void showLoadingOverlay(int delayMs);
    void hideLoadingOverlay();
    // Asks for a folder of instruments and scans it (the panel's button).
    void chooseInstrumentFolder();

    // For tests: the panel (null when the list was not empty), its label and
    // button.
    juce::Component* getNoInstrumentPanel() const { return noInstrumentPanel; }
    juce::Label* getPanelLabel() const { return panelLabel; }
    juce::TextButton* getPanelButton() const { return panelButton; }

private:
    // The player's keyboard state until the skinned player holds it.
    juce::MidiKeyboardState keyboardState;

    CZOL* plugin;
    juce::Component* noInstrumentPanel = nullptr;
    juce::Label* panelLabel = nullptr;
    juce::TextButton* panelButton = nullptr;

    std::atomic<bool> shownForEcho { false };
    // Made here, on the message thread: the weak-reference masters that the
    // audio thread's message posts and the pool thread's progress closures
    // share are then never created lazily on those threads.
    juce::WeakReference<juce::MessageListener> listenerReference;
    juce::Component::SafePointer<CZOLGUI> selfReference;
    std::unique_ptr<juce::FileChooser> folderChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CZOLGUI)
};
