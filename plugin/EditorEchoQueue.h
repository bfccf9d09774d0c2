#pragma once
#include "CEditorLink.h"
#include <juce_events/juce_events.h>
#include <array>
#include <cstdint>
#include <functional>

// Host events echoed to the open editor, carried from the audio thread to the
// message thread without allocating or locking: the audio thread (the one
// producer) copies each event into a fixed ring of small records, and a timer
// on the message thread (the one consumer) hands them, in order, to the
// editor that is registered then: to its keyboard (the keys light there, so
// the audio thread never takes the keyboard state's lock) and as a
// CNoteButtonMessage to its note-message listener.
//
// The message side polls instead of being woken: posting a message from the
// audio thread would take the message queue's lock and may grow its storage.
// An event that finds the ring full is left out of the display only; the
// engine has it anyway. Records left when no editor is registered any more
// are dropped, and the timer stops until an editor registers again.
class EditorEchoQueue : private juce::Timer
{
public:
    // One slot of the ring stays free, so this many events fit at once.
    static constexpr int capacity = 4095;
    static constexpr int pollIntervalMs = 10;

    // registeredEditor: the processor's registered editor, read on the
    // message thread.
    explicit EditorEchoQueue(std::function<CEditorLink*()> registeredEditor);
    ~EditorEchoQueue() override;

    // Audio thread: keeps one event of 1 to 3 bytes at its sample position
    // in the host block; false (left out) when the ring is full.
    bool push(const uint8_t* bytes, int size, int samplePosition);

    // Message thread: an editor registered; the polling runs from now on.
    void editorRegistered();
    // Message thread: hands every kept event to the registered editor (or
    // drops them when there is none). The timer calls it; tests may too.
    void deliver();
    // How many events wait (either thread; a snapshot).
    int getNumWaiting() const { return fifo.getNumReady(); }

private:
    struct Record
    {
        uint8_t bytes[3];
        uint8_t size;
        int32_t samplePosition;
    };

    void timerCallback() override;

    std::function<CEditorLink*()> editor;
    juce::AbstractFifo fifo { capacity + 1 };
    std::array<Record, capacity + 1> records {};

    JUCE_DECLARE_NON_COPYABLE(EditorEchoQueue)
};
