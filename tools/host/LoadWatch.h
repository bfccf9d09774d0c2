#pragma once
#include <juce_core/juce_core.h>

// Tells the host when the plug-in's background load, and a state restore or
// program pick that came with it, has finished. Without an open editor the
// plug-in tells a host nothing when a load ends, and it takes load requests
// on its own message thread, a moment after the call that asks for them. Its
// saved state is what a host can see:
//
// - an instrument still loading, or the first instrument whose load has not
//   been asked for yet, is saved as its path alone, or, when the host wrote
//   parameters since it asked for it, with the file's settings and those
//   values, and one byte after the last group record;
// - a restore not yet applied is saved exactly as the host gave it;
// - otherwise the state is the current instrument's path with its settings
//   (the settings record, the group count, the selected group and exactly
//   the group records the count names), written from the engine; the path is
//   empty while no instrument has loaded (none found, or its load failed).
//
// So the load has finished when the state names an instrument with settings
// as the engine writes them, is not the restore as given and, after a pick of
// another program than the first, no longer names the first instrument
// (which may have loaded before the pick was taken up).
//
// A restore that the engine would write back byte for byte would look
// pending for ever: it is handed over with one byte after its last group
// record, which the restore does not read, so the state written from the
// engine always differs from it.
class LoadWatch
{
public:
    // The plug-in's state read before anything asked for a load (its first
    // instrument, if it found one, is named there).
    explicit LoadWatch(const juce::MemoryBlock& firstState);

    // The path of the instrument the plug-in loads first; empty when unknown.
    const juce::String& getFirstPath() const { return firstPath; }
    // Learns the first instrument's path from a later state, while no
    // restore or pick has been asked for; true once it is known.
    bool learnFirstPath(const juce::MemoryBlock& state);

    // A restore of handedState (as markedForRestore made it) was asked for.
    void expectRestore(const juce::MemoryBlock& handedState);
    // Program number program was picked.
    void expectProgram(int program);

    // Whether the state says that everything asked for has finished. A state
    // this cannot read counts as finished: it says nothing either way.
    bool finished(const juce::MemoryBlock& state) const;

    // What a state says of the instrument asked for: it has loaded
    // (finished), an instrument is loading right now (its path alone), or
    // neither: the load or the restore failed and the plug-in kept what it
    // had (no instrument, or the one before), or a restore was not taken
    // (a failed restore is saved as it was given, so one still waiting looks
    // the same).
    enum class Outcome
    {
        loaded,
        loading,
        notLoaded
    };
    Outcome outcome(const juce::MemoryBlock& state) const;

    // The plug-in's own chunk inside a state saved through the framework's
    // VST3 hosting ("VC2!", a size, then XML whose IComponent element holds
    // the component's state in the framework's base64, which the framework's
    // plug-in side ends with a private trailer); false when it is not there.
    static bool readChunk(const juce::MemoryBlock& state, juce::MemoryBlock& chunk);
    // The state to hand over for a restore (see the class comment); the
    // state unchanged when its chunk is not one the engine writes.
    static juce::MemoryBlock markedForRestore(const juce::MemoryBlock& state);

private:
    // The size of the settings record, the group count, the selected group
    // and the group records the count names, for a chunk with rest bytes
    // after its path (at least the head's); 0 when it cannot hold them.
    static uint64_t recordBytes(const juce::MemoryBlock& chunk, size_t rest);
    // The path of a chunk and the number of bytes after its 0 byte; false
    // when it has none.
    static bool splitChunk(const juce::MemoryBlock& chunk, juce::String& path, size_t& rest);

    juce::String firstPath;
    juce::MemoryBlock restoreChunk;
    int program = -1;
};
