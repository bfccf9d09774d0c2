#pragma once
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "LoadWatch.h"
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// One run of the command-line host: what to load, how to drive it and what to
// write. Every step prints plain "key: value" lines that tests can read.
class HostSession
{
public:
    struct Options
    {
        juce::String bundle;
        bool info = false;
        bool checkLayouts = false;
        double sampleRate = 44100.0;
        int blockSize = 512;         // the largest block (every block's length unless randomBlocks)
        bool randomBlocks = false;   // every block's length drawn from 1 to blockSize
        uint64_t blockSeed = 0;      // the seed of those lengths
        bool offline = false;
        double tempo = 120.0;
        juce::String statePath;      // a saved state to apply
        int program = -1;            // a program to pick
        juce::String midiPath;       // a MIDI file to play instead of the built-in phrase
        double seconds = -1.0;       // length to render; default: the phrase plus one second
        juce::String outputPath;     // the WAVE file to write
        bool allPairs = false;       // write all 32 channels instead of the main pair
        bool floatSamples = false;   // 32-bit float instead of 24-bit
        juce::String saveStatePath;  // where to save the final state
        int instances = 1;           // instances created in this process, rendered in turn
        int createDestroy = 0;       // create and destroy at once, this many times
        int settleMs = 30000;        // how long to wait at most for the first load (and a restore or pick)
        bool render = false;
        int benchRepeats = 0;        // time rendering this many times (thread CPU time; best run)
        juce::StringArray parameterSets; // "NAME=VALUE" (normalised) set on the first instance before playing
        juce::StringArray automations;   // "NAME=VALUE@FRAME" (normalised) set on the first instance at that frame
        bool copyState = false;      // give every other instance the first one's state before playing
        bool editor = false;         // open the first instance's editor in a window
        bool play = false;           // play the phrase in a loop on an audio thread while the editor is open
        int editorCycles = 0;        // open and close the editor this many times first
        juce::StringArray editorActions; // "click:X,Y", "key:NAME", "wait:MS", "program:N", "shot:FILE", "windows:DIR", "close:", "open:"
    };

    explicit HostSession(const Options& options);
    // Runs the session; the process's exit code.
    int run();

private:
    struct TimedEvent
    {
        int64_t frame;
        juce::MidiMessage message;
    };

    // A parameter change at a frame of the render.
    struct Automation
    {
        int64_t frame;
        juce::AudioProcessorParameter* parameter;
        float value;
    };

    bool findDescription();
    std::unique_ptr<juce::AudioPluginInstance> createInstance(juce::String& error);
    void printDescription(juce::AudioPluginInstance& instance);
    void printLayoutChecks(juce::AudioPluginInstance& instance);
    // Prepares the instance to play (which asks for its first instrument's
    // load), then asks for the restore and the pick; watch learns what to
    // wait for.
    bool startLoading(juce::AudioPluginInstance& instance, LoadWatch& watch,
                      std::chrono::steady_clock::time_point start);
    // Waits until watch says everything asked for has finished (true) or the
    // settle time since start has passed (false); prints which.
    bool waitForLoad(juce::AudioPluginInstance& instance, const LoadWatch& watch,
                     std::chrono::steady_clock::time_point start);
    // Rendering in real time cannot wait for a load, and a benchmark must
    // time the instrument, not its load: a load that has not finished is an
    // error there, never a silent file or a figure.
    bool loadMustHaveFinished() const;
    // After an offline render (whose blocks waited for the plug-in's load
    // themselves): false, with a message, when the instrument asked for did
    // not load; a warning when it is still loading (a question nobody
    // answered), and the render stands as the plug-in played it.
    bool checkRenderedLoad(juce::AudioPluginInstance& instance, const LoadWatch& watch, const juce::String& prefix);
    bool buildEvents(std::vector<TimedEvent>& events, int64_t& totalFrames);
    bool resolveAutomations(juce::AudioPluginInstance& instance);
    // Plays the render through the instance in blocks (BlockPlan), the events
    // and, on the first instance, the automations at their frames; calls
    // onBlock with each block after it was processed.
    void playBlocks(juce::AudioPluginInstance& instance, bool first, const std::vector<TimedEvent>& events,
                    int64_t totalFrames,
                    const std::function<void(const juce::AudioBuffer<float>&, int64_t, int)>& onBlock);
    bool renderInstance(juce::AudioPluginInstance& instance, int number, const LoadWatch& watch,
                        const std::vector<TimedEvent>& events, int64_t totalFrames);
    // Returns the rendering thread's CPU seconds; processSeconds gets every
    // thread's over the same loop, firstPeak and lastPeak the main pair's
    // peak in the first and the last block.
    double timeRender(juce::AudioPluginInstance& instance, const std::vector<TimedEvent>& events, int64_t totalFrames,
                      double& processSeconds, float& firstPeak, float& lastPeak);
    bool runCreateDestroy();
    static void pumpMessages(int milliseconds);
    bool setParameters(juce::AudioPluginInstance& instance);
    bool copyState(std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances);
    bool runEditor(juce::AudioPluginInstance& instance, const std::vector<TimedEvent>& events, int64_t totalFrames);
    bool runEditorActions(juce::AudioPluginInstance& instance);

    Options options;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<Automation> automations;  // sorted by frame
};
