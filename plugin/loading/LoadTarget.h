#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>

// What background loading drives: the processor, or a stand-in in tests.
class LoadTarget
{
public:
    virtual ~LoadTarget() = default;

    // Message thread: the instrument colour from the file's header (0 when
    // the file cannot be read).
    virtual juce::int32 readInstrumentColour(const juce::String& path) = 0;
    // Message thread: a load has been requested; an open editor prepares its
    // loading overlay in the colour and shows it if the load is still running
    // one second later.
    virtual void loadRequested(juce::int32 colour) = 0;
    // Message thread: show or hide the wait cursor.
    virtual void setWaitCursorVisible(bool visible) = 0;

    // Worker thread. requestTicket: when the request was made, in the
    // engine's order of host writes and requests (EngineControl::takeTicket).
    virtual bool loadEngine(const juce::String& path, uint64_t requestTicket) = 0;
    virtual void applyStateBlock(juce::MemoryBlock state, uint64_t requestTicket) = 0;

    // Any thread: whether an editor is open at this moment.
    virtual bool hasOpenEditor() = 0;
    // Message thread, after a load job when an editor was open.
    virtual void loadFinishedOnMessageThread() = 0;
};
