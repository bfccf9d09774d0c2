#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

// What other threads may use of the processor's open editor. The editor
// registers itself with CZOL::registerEditor when it is constructed and
// unregisters before anything of it is destroyed; unregistering waits for the
// other threads' uses in progress (CZOL::EditorUse), so no thread reaches an
// editor that is being deleted, and none of them ever waits for it.
class CEditorLink
{
public:
    virtual ~CEditorLink() = default;

    // The editor's own visible flag. Read on the audio thread, so it must be
    // safe to read from any thread (e.g. an atomic kept by the editor).
    virtual bool isShownForEcho() const = 0;
    // The player's keyboard state, which host notes light.
    virtual juce::MidiKeyboardState& getKeyboardState() = 0;
    // Message thread: an echoed host event lights (or darkens) its key; the
    // editor keeps the keyboard from playing it into the engine again.
    virtual void showOnKeyboard(const juce::MidiMessage& message)
    {
        getKeyboardState().processNextMidiEvent(message);
    }
    // The listener that is handed every echoed host event as a
    // CNoteButtonMessage, in order, on the message thread (the editor itself;
    // its note buttons post theirs to it too).
    virtual juce::MessageListener& getNoteMessageListener() = 0;

    // Loading, on the message thread unless said otherwise. A load was
    // requested: tint the loading overlay with the instrument colour and show
    // it if the load still runs after delayMs.
    virtual void loadRequested(juce::int32 /*colour*/, int /*delayMs*/) {}
    // Any thread: the load's progress (0..1), shown later on the message thread.
    virtual void setLoadProgressAsync(float /*fraction*/) {}
    // A load ended: hide the overlay, and rebuild the player when it succeeded.
    virtual void loadFinished(bool /*succeeded*/) {}
    // Message thread: refresh every control (requests from other threads are
    // gathered by the processor and passed on here).
    virtual void refreshAsync() {}
};
