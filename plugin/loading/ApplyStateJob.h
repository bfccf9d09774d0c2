#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>

class InstrumentLoader;

// A saved state for the instrument already requested, applied on the worker
// thread after the jobs queued before it. It carries the path it belongs to
// and applies only when that is still the current instrument (the load ahead
// of it may have failed), so a state is never applied to another instrument.
class ApplyStateJob
{
public:
    ApplyStateJob(InstrumentLoader& loader, juce::String path, juce::MemoryBlock state, uint64_t requestTicket);

    void run();

private:
    InstrumentLoader* loader;
    juce::String path;
    juce::MemoryBlock state;
    uint64_t requestTicket;
};
