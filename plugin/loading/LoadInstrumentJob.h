#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>

class InstrumentLoader;

// The load of one instrument on the worker thread: load the engine (which
// keeps the render out meanwhile through its own state, so no lock the audio
// thread takes is held); on success record the instrument as the current one
// and apply the state that came with the request; clear the loading flag
// unless a newer request was made; then, while an editor is open, finish on
// the message thread (a wait that gives up when the processor closes).
class LoadInstrumentJob
{
public:
    LoadInstrumentJob(InstrumentLoader& loader, juce::String path, int index, juce::MemoryBlock state,
                      uint64_t generation, uint64_t requestTicket);

    void run();

private:
    InstrumentLoader* loader;
    juce::String path;
    int index;
    juce::MemoryBlock state;
    uint64_t generation;
    uint64_t requestTicket;
};
