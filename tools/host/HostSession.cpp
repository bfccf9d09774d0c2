/*
 * Runs one command-line session against a VST3 bundle. It finds the plug-in's description, creates
 * the instances and may print their details and layout checks. For a render, a benchmark, a state
 * save or the editor, it prepares each instance, starts its state restore or program pick, and
 * polls its saved state through a LoadWatch until the load is seen to end. The notes are built
 * once as frame-stamped events, from a MIDI file or a built-in phrase. playBlocks plays them
 * through a BlockPlan, applying the first instance's automations at block starts and handing each
 * block to a callback. Rendering, timing and the looping player all read that same event list. run
 * sets the order: parameters, automations and copied state first, then the editor, the renders,
 * the benchmark and the state save.
 */
#include "HostSession.h"
#include "HostEditor.h"
#include "BlockPlan.h"
#include "BenchClock.h"
#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

namespace
{
// A fixed transport: playing from frame 0 at the chosen tempo in 4/4.
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    // The frame starts at 0 and moves only through setFrame; playBlocks sets it to each block's
    // first frame before that block is processed.
    FixedPlayHead(double bpm, double rate) : tempo(bpm), sampleRate(rate) {}

    void setFrame(int64_t frame) { position = frame; }

    // Each query reports playing, the fixed tempo and 4/4, with the time in seconds taken from the
    // frame. For example, frame 88200 at 44100 Hz gives 2.0 s.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(tempo);
        info.setTimeSignature(TimeSignature { 4, 4 });
        info.setTimeInSamples(position);
        info.setTimeInSeconds(static_cast<double>(position) / sampleRate);
        info.setIsPlaying(true);
        return info;
    }

private:
    double tempo;
    double sampleRate;
    int64_t position = 0;
};

void printLine(const juce::String& text)
{
    // Every line is flushed at once, so that a reader on a pipe sees it before the next step runs.
    std::printf("%s\n", text.toRawUTF8());
    std::fflush(stdout);
}

juce::String busDescription(const juce::AudioProcessor::Bus& bus)
{
    return bus.getName() + " (" + juce::String(bus.getNumberOfChannels()) + " channels, "
           + (bus.isEnabled() ? "enabled" : "disabled") + ", "
           + (bus.isEnabledByDefault() ? "enabled by default" : "disabled by default") + ")";
}

// The plug-in's own chunk in a saved state (the VST3 wrapper's: "VC2!", a
// size, then XML whose IComponent element holds the chunk in base64); false
// when the state holds none this can read.
bool pluginChunkOf(const juce::MemoryBlock& state, juce::MemoryBlock& chunk)
{
    // The first 8 bytes are the wrapper's header, the marker and the size, so a state of 8 bytes
    // or fewer holds no XML.
    if (state.getSize() <= 8)
        return false;
    // Only the bytes after the header are read as UTF-8 XML; if they do not parse, xml is null and
    // the state counts as holding no chunk.
    const auto xml = juce::parseXML(juce::String::fromUTF8(static_cast<const char*>(state.getData()) + 8,
                                                           static_cast<int>(state.getSize() - 8)));
    const auto* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    // The chunk is the IComponent element's text, trimmed and decoded from base64; a missing
    // element or bad base64 gives false.
    return component != nullptr && chunk.fromBase64Encoding(component->getAllSubText().trim());
}

// The instrument a saved state names when the plug-in has it loaded (its
// chunk carries the path and then the state block, whose head alone is 600
// bytes); empty for a state of no instrument, of one still loading, or one
// this cannot read (a benchmark must not take a state it cannot read for a
// loaded instrument).
juce::String loadedInstrumentOf(const juce::MemoryBlock& state)
{
    juce::MemoryBlock chunk;
    if (!pluginChunkOf(state, chunk))
        return {};
    const auto* bytes = static_cast<const char*>(chunk.getData());
    // The chunk begins with the instrument's path, ended by a zero byte; memchr finds that end
    // within the chunk's size.
    const auto* end = static_cast<const char*>(std::memchr(bytes, 0, chunk.getSize()));
    // No zero byte, an empty path, or fewer than 600 bytes after the zero byte all count as no
    // loaded instrument. For example, a path of 10 bytes needs a chunk of at least 611 bytes: 10
    // for the path, 1 for the zero and 600 for the head.
    if (end == nullptr || end == bytes || chunk.getSize() - static_cast<size_t>(end - bytes) - 1 < 600)
        return {};
    return juce::String::fromUTF8(bytes, static_cast<int>(end - bytes));
}

// One silent block of one frame: parameter changes reach the plug-in with its
// next processing call. One frame whatever the block size, so that what the
// engine runs through before the render (its LFO, the effects) does not
// depend on the block size either.
void processSilentBlock(juce::AudioPluginInstance& instance)
{
    // At least one channel, so that a plug-in without outputs still gets a buffer with a channel
    // in it.
    juce::AudioBuffer<float> buffer(juce::jmax(1, instance.getTotalNumOutputChannels()), 1);
    juce::MidiBuffer midi;
    buffer.clear();
    instance.processBlock(buffer, midi);
}

// The events that the framework's VST3 hosting hands to the plug-in as
// parameter changes at the start of the process call (through the plug-in's
// MIDI mapping), not at their frames.
bool arrivesAsParameterChange(const juce::MidiMessage& message)
{
    // Controllers, pitch bend and channel pressure; BlockPlan is given their frames as cuts, so
    // that each of them starts a block.
    return message.isController() || message.isPitchWheel() || message.isChannelPressure();
}

// Moves the events that fall into the block [frame, frame + count) into midi,
// from next on (events are sorted by frame).
template <typename Events>
void takeBlockEvents(const Events& events, size_t& next, int64_t frame, int count, juce::MidiBuffer& midi)
{
    // next is kept by the caller between calls, so each event is added only once and the scan
    // stops at the first event at or beyond the block's end.
    while (next < events.size() && events[next].frame < frame + count)
    {
        // An event from before the block's start is put at offset 0 rather than at a negative
        // position.
        midi.addEvent(events[next].message, static_cast<int>(juce::jmax<int64_t>(0, events[next].frame - frame)));
        ++next;
    }
}

// Resident memory of this process in kB (0 when unknown).
long residentKilobytes()
{
    // Reads Linux's status file for this process; a system without it gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Plays the events in a loop, paced to real time, on a thread of its own (a
// host's audio thread) until stopped.
class LoopingPlayer
{
public:
    // The thread starts in the member initialiser and uses this. stopping and blocks are declared
    // before thread, so they are built before it runs. The instance and events are held by
    // reference, so both must outlive the player; runEditor destroys it before it returns.
    template <typename Events>
    LoopingPlayer(juce::AudioPluginInstance& instance, const Events& events, int64_t totalFrames, int blockSize,
                  double sampleRate)
        : thread([this, &instance, &events, totalFrames, blockSize, sampleRate]
                 {
                     // The buffer stays at blockSize, so every call in the loop is a full block,
                     // whatever the rest of the session's blocks are.
                     const int channels = juce::jmax(1, instance.getTotalNumOutputChannels());
                     juce::AudioBuffer<float> buffer(channels, blockSize);
                     juce::MidiBuffer midi;
                     size_t next = 0;
                     int64_t frame = 0;
                     int64_t played = 0;
                     const auto start = std::chrono::steady_clock::now();
                     while (!stopping.load())
                     {
                         // At the end of the phrase, playing starts again from frame 0, and next
                         // goes back to 0 so that the events sound again.
                         if (frame >= totalFrames)
                         {
                             frame = 0;
                             next = 0;
                         }
                         midi.clear();
                         takeBlockEvents(events, next, frame, blockSize, midi);
                         instance.processBlock(buffer, midi);
                         frame += blockSize;
                         played += blockSize;
                         ++blocks;
                         // Each block's due time is counted from the start and the total of frames
                         // played, so a late wake-up does not add up from block to block. For
                         // example, 512 frames at 44100 Hz make each block due 11.6 ms after the
                         // one before. When processing is slower than real time, sleep_until
                         // returns at once.
                         const auto due = start + std::chrono::duration<double>(static_cast<double>(played) / sampleRate);
                         std::this_thread::sleep_until(due);
                     }
                 })
    {
    }

    // The loop checks stopping only between blocks, so the join waits for at most one processBlock
    // call and one sleep.
    ~LoopingPlayer()
    {
        stopping = true;
        thread.join();
    }

    // Read from the message thread while the audio thread counts; the atomic makes that read well
    // defined.
    long getBlocks() const { return blocks.load(); }

private:
    std::atomic<bool> stopping { false };
    std::atomic<long> blocks { 0 };
    std::thread thread;
};
}

// Options are copied, so the session keeps its own settings for its whole run.
HostSession::HostSession(const Options& opts) : options(opts) {}

// Without a message manager the wait still takes its time, as a plain sleep.
void HostSession::pumpMessages(int milliseconds)
{
    if (auto* manager = juce::MessageManager::getInstanceWithoutCreating())
        manager->runDispatchLoopUntil(milliseconds);
    else
        juce::Thread::sleep(milliseconds);
}

// When the bundle holds several plug-ins, the first type found is used.
bool HostSession::findDescription()
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, options.bundle);
    if (types.isEmpty())
    {
        printLine("error: no plug-in found in " + options.bundle);
        return false;
    }
    // A copy, because types owns its descriptions and frees them when it goes.
    description = std::make_unique<juce::PluginDescription>(*types[0]);
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> HostSession::createInstance(juce::String& error)
{
    // The instance is created for the session's sample rate and largest block.
    return format.createInstanceFromDescription(*description, options.sampleRate, options.blockSize, error);
}

// The name, vendor, version, category, kind and channel counts come from the scanned description;
// the rest is asked of the instance.
void HostSession::printDescription(juce::AudioPluginInstance& instance)
{
    printLine("name: " + description->name);
    printLine("vendor: " + description->manufacturerName);
    printLine("version: " + description->version);
    printLine("category: " + description->category);
    printLine(juce::String("instrument: ") + (description->isInstrument ? "yes" : "no"));
    printLine("inputs: " + juce::String(description->numInputChannels));
    printLine("outputs: " + juce::String(description->numOutputChannels));
    printLine(juce::String("accepts midi: ") + (instance.acceptsMidi() ? "yes" : "no"));
    printLine(juce::String("produces midi: ") + (instance.producesMidi() ? "yes" : "no"));
    printLine("tail seconds: " + juce::String(instance.getTailLengthSeconds()));
    printLine("input buses: " + juce::String(instance.getBusCount(true)));
    for (int i = 0; i < instance.getBusCount(true); ++i)
        printLine("input bus " + juce::String(i) + ": " + busDescription(*instance.getBus(true, i)));
    printLine("output buses: " + juce::String(instance.getBusCount(false)));
    for (int i = 0; i < instance.getBusCount(false); ++i)
        printLine("output bus " + juce::String(i) + ": " + busDescription(*instance.getBus(false, i)));
    // The VST3 wrapper adds one parameter per MIDI controller and channel (how
    // controllers reach a VST3 plug-in); they are counted, not listed.
    const auto& parameters = instance.getParameters();
    int controllerParameters = 0;
    juce::StringArray listed;
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        const juce::String name = parameter->getName(128);
        // The wrapper's controller parameters are recognised by this name prefix alone.
        if (name.startsWith("MIDI CC "))
        {
            ++controllerParameters;
            continue;
        }
        juce::String id;
        // The ID is known only for a parameter of hosted kind; any other leaves the field empty.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            id = hosted->getParameterID();
        // Each listed parameter adds two lines, this one and the detail line below.
        listed.add("parameter " + juce::String(i) + ": " + id + " | " + name + " | " + parameter->getCurrentValueAsText());
        // Unit, the values at both ends and the default as the plug-in shows
        // them, and the groups that hold the parameter, outermost first.
        juce::StringArray groupNames;
        for (const auto* group : instance.getParameterTree().getGroupsForParameter(parameter))
            groupNames.add(group->getName());
        listed.add("parameter detail " + juce::String(i) + ": " + parameter->getLabel() + " | "
                   + parameter->getText(0.0f, 128) + " | " + parameter->getText(1.0f, 128) + " | "
                   + parameter->getText(parameter->getDefaultValue(), 128) + " | " + groupNames.joinIntoString(" / "));
    }
    // listed holds two lines per parameter, so half its size is the count; for example, 6 lines
    // are 3 parameters.
    printLine("parameters: " + juce::String(listed.size() / 2));
    printLine("controller parameters: " + juce::String(controllerParameters));
    for (const auto& line : listed)
        printLine(line);
    printLine("programs: " + juce::String(instance.getNumPrograms()));
    for (int i = 0; i < instance.getNumPrograms(); ++i)
        printLine("program " + juce::String(i) + ": " + instance.getProgramName(i));
    printLine("current program: " + juce::String(instance.getCurrentProgram()));
}

// Only asks the plug-in: output bus 0 gets each case's main set and every other output bus its aux
// set, while the input buses keep their layout.
void HostSession::printLayoutChecks(juce::AudioPluginInstance& instance)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto disabled = juce::AudioChannelSet::disabled();
    const auto base = instance.getBusesLayout();

    struct Case
    {
        const char* name;
        juce::AudioChannelSet main;
        juce::AudioChannelSet aux;
    };
    const Case cases[] = {
        { "main stereo, aux stereo", stereo, stereo },
        { "main mono, aux stereo", mono, stereo },
        { "main stereo, aux mono", stereo, mono },
        { "main stereo, aux disabled", stereo, disabled },
        { "main mono, aux disabled", mono, disabled },
    };
    for (const auto& c : cases)
    {
        // A fresh copy of the layout for each case, so that the cases do not build on each other.
        auto layout = base;
        for (int i = 0; i < layout.outputBuses.size(); ++i)
            layout.outputBuses.getReference(i) = (i == 0) ? c.main : c.aux;
        const bool accepted = instance.checkBusesLayoutSupported(layout);
        printLine(juce::String("layout ") + c.name + ": " + (accepted ? "accepted" : "refused"));
    }
    // Sets the layout read before the checks again, so the instance ends the checks with the
    // layout it started with.
    instance.setBusesLayout(base);
}

// prepareToPlay comes first, then the restore or the pick. Each is told to the watch before the
// call that starts it, so that the watch knows which load to wait for. false stops the session
// with an error already printed.
bool HostSession::startLoading(juce::AudioPluginInstance& instance, LoadWatch& watch,
                               std::chrono::steady_clock::time_point start)
{
    instance.prepareToPlay(options.sampleRate, options.blockSize);
    if (options.statePath.isNotEmpty())
    {
        // The plug-in takes a state's size as an int.
        const juce::File stateFile(options.statePath);
        juce::MemoryBlock state;
        // A file too large for an int is refused before its bytes are read.
        if (stateFile.getSize() > std::numeric_limits<int>::max() || !stateFile.loadFileAsData(state))
        {
            printLine("error: cannot read state " + options.statePath);
            return false;
        }
        // The block handed over is the marked copy, not the file's own bytes, so its size is
        // checked again before the cast to int.
        const juce::MemoryBlock handed = LoadWatch::markedForRestore(state);
        if (handed.getSize() > static_cast<size_t>(std::numeric_limits<int>::max()))
        {
            printLine("error: cannot read state " + options.statePath);
            return false;
        }
        watch.expectRestore(handed);
        instance.setStateInformation(handed.getData(), static_cast<int>(handed.getSize()));
        // The size reported is that of the file, not of the marked copy.
        printLine("applied state: " + options.statePath + " (" + juce::String(state.getSize()) + " bytes)");
    }
    if (options.program >= 0)
    {
        // The framework's hosting sees a program list only from two programs
        // on, and picks the last one for a number beyond it.
        if (options.program > 0 && options.program >= instance.getNumPrograms())
        {
            printLine("error: no program " + juce::String(options.program) + " (the plug-in offers "
                      + juce::String(instance.getNumPrograms()) + ")");
            return false;
        }
        // The first instrument may load before the pick is taken up: its path
        // tells that load from the pick's. Read before the prepare asked for
        // it, the state names it unless that request was being taken up just
        // then.
        while (options.program > 0 && BenchClock::secondsSince(start) * 1000.0 < options.settleMs)
        {
            juce::MemoryBlock state;
            instance.getStateInformation(state);
            if (watch.learnFirstPath(state))
                break;
            pumpMessages(5);
        }
        // The watch learns of the pick before the pick is made.
        watch.expectProgram(options.program);
        instance.setCurrentProgram(options.program);
        printLine("picked program: " + juce::String(options.program));
    }
    return true;
}

// Polls the saved state every 10 ms and checks for the end before the time. A load that is seen to
// end at the deadline counts as settled, and with settleMs 0 there is exactly one check. It
// reports the elapsed time either way.
bool HostSession::waitForLoad(juce::AudioPluginInstance& instance, const LoadWatch& watch,
                              std::chrono::steady_clock::time_point start)
{
    // The plug-in loads in the background and tells a host without an editor
    // nothing when a load ends: its saved state shows it (LoadWatch).
    for (;;)
    {
        juce::MemoryBlock state;
        instance.getStateInformation(state);
        const double elapsedMs = BenchClock::secondsSince(start) * 1000.0;
        if (watch.finished(state))
        {
            printLine("settled after ms: " + juce::String(juce::roundToInt(elapsedMs)));
            return true;
        }
        if (elapsedMs >= options.settleMs)
        {
            printLine("not settled after ms: " + juce::String(juce::roundToInt(elapsedMs)));
            return false;
        }
        pumpMessages(10);
    }
}

// A real-time render or a benchmark needs the load to have ended. An offline render goes on and is
// checked afterwards by checkRenderedLoad; the editor alone or a state save needs neither.
bool HostSession::loadMustHaveFinished() const
{
    return (!options.offline && options.render) || options.benchRepeats > 0;
}

// Judged from the state after the render: loaded passes, still loading passes with a warning, and
// not loaded fails.
bool HostSession::checkRenderedLoad(juce::AudioPluginInstance& instance, const LoadWatch& watch,
                                    const juce::String& prefix)
{
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    switch (watch.outcome(state))
    {
        case LoadWatch::Outcome::loaded:
            return true;
        case LoadWatch::Outcome::loading:
            printLine(prefix + "warning: the instrument was still loading when the render ended (its load waits,"
                               " for instance for a question nobody answered); the render holds what the plug-in"
                               " played meanwhile");
            return true;
        case LoadWatch::Outcome::notLoaded:
            break;
    }
    printLine(prefix + "error: the instrument asked for did not load (its load or the state restore failed, or the"
                       " restore is still waiting); no render written");
    return false;
}

bool HostSession::setParameters(juce::AudioPluginInstance& instance)
{
    for (const auto& set : options.parameterSets)
    {
        // The name runs up to the last "=", so a name may itself hold "=".
        const juce::String name = set.upToLastOccurrenceOf("=", false, false);
        // Text that is not a number reads as 0, and the value is clamped to 0..1 below.
        const float value = set.fromLastOccurrenceOf("=", false, false).getFloatValue();
        juce::AudioProcessorParameter* found = nullptr;
        // When several parameters share the name, the last one found is used.
        for (auto* parameter : instance.getParameters())
            if (parameter->getName(128) == name)
                found = parameter;
        if (found == nullptr)
        {
            printLine("error: no parameter named " + name);
            return false;
        }
        found->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, value));
        printLine("set parameter: " + name + " = " + found->getCurrentValueAsText());
    }
    // One silent block after all the sets, so that they reach the plug-in before anything is
    // played.
    if (!options.parameterSets.isEmpty())
        processSilentBlock(instance);
    return true;
}

// Needs at least one instance; run always makes one. The first instance's state is marked once and
// handed to each other instance in turn, each with a watch built from its own state before the
// restore. With a single instance the loop does nothing, but the copy is still reported.
bool HostSession::copyState(std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances)
{
    juce::MemoryBlock state;
    instances.front()->getStateInformation(state);
    const juce::MemoryBlock handed = LoadWatch::markedForRestore(state);
    for (size_t i = 1; i < instances.size(); ++i)
    {
        // The restore runs in the background, like a load.
        juce::MemoryBlock before;
        instances[i]->getStateInformation(before);
        LoadWatch watch(before);
        watch.expectRestore(handed);
        const auto start = std::chrono::steady_clock::now();
        instances[i]->setStateInformation(handed.getData(), static_cast<int>(handed.getSize()));
        // Not taking the state in time is fatal only when the session needs finished loads, as for
        // the first load.
        if (!waitForLoad(*instances[i], watch, start) && loadMustHaveFinished())
        {
            printLine("error: instance " + juce::String(static_cast<int>(i))
                      + " has not taken the copied state within --settle " + juce::String(options.settleMs) + " ms");
            return false;
        }
    }
    // The first instance processed one block to take its parameters; so do
    // the others, so that every instance starts playing from the same point.
    if (!options.parameterSets.isEmpty())
        for (size_t i = 1; i < instances.size(); ++i)
            processSilentBlock(*instances[i]);
    // The size reported is that of the first instance's unmarked state.
    printLine("copied state: " + juce::String(static_cast<int>(state.getSize())) + " bytes");
    return true;
}

// A MIDI file's tracks are merged and sorted by time, meta events are dropped, and the times
// become frames, rounded down and never below 0. The built-in phrase has notes at 0, 0.4, 0.8 and
// 1.2 s, then a chord from 1.6 to 2.6 s. Without --seconds the render lasts one second past the
// last event, which for the phrase is about 3.6 s, some 158760 frames at 44100 Hz.
bool HostSession::buildEvents(std::vector<TimedEvent>& events, int64_t& totalFrames)
{
    const double rate = options.sampleRate;
    double endSeconds = 0.0;
    if (options.midiPath.isNotEmpty())
    {
        juce::FileInputStream stream(options.midiPath);
        juce::MidiFile file;
        if (!stream.openedOk() || !file.readFrom(stream))
        {
            printLine("error: cannot read MIDI file " + options.midiPath);
            return false;
        }
        file.convertTimestampTicksToSeconds();
        juce::MidiMessageSequence merged;
        for (int t = 0; t < file.getNumTracks(); ++t)
            merged.addSequence(*file.getTrack(t), 0.0);
        merged.sort();
        for (int i = 0; i < merged.getNumEvents(); ++i)
        {
            const auto& message = merged.getEventPointer(i)->message;
            if (message.isMetaEvent())
                continue;
            const double when = juce::jmax(0.0, message.getTimeStamp());
            events.push_back({ static_cast<int64_t>(std::floor(when * rate)), message });
            endSeconds = juce::jmax(endSeconds, when);
        }
    }
    else
    {
        // A short phrase: an arpeggio up an octave, then a held chord.
        const int arpeggio[] = { 60, 64, 67, 72 };
        double when = 0.0;
        for (int note : arpeggio)
        {
            events.push_back({ static_cast<int64_t>(when * rate), juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(100)) });
            events.push_back({ static_cast<int64_t>((when + 0.35) * rate), juce::MidiMessage::noteOff(1, note) });
            when += 0.4;
        }
        for (int note : { 60, 64, 67 })
        {
            events.push_back({ static_cast<int64_t>(when * rate), juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(90)) });
            events.push_back({ static_cast<int64_t>((when + 1.0) * rate), juce::MidiMessage::noteOff(1, note) });
        }
        endSeconds = when + 1.0;
        // A stable sort, so that events on the same frame, such as the chord's three notes, keep
        // the order they were built in.
        std::stable_sort(events.begin(), events.end(),
                         [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    }
    const double seconds = options.seconds > 0.0 ? options.seconds : endSeconds + 1.0;
    // Rounded up, so that a part of a frame at the end still counts as a frame.
    totalFrames = static_cast<int64_t>(std::ceil(seconds * rate));
    return true;
}

// Each entry is split at its last "@", then at the last "=". A frame of at most 15 digits stays
// well inside int64. The value is clamped to 0..1. The list is sorted by frame with a stable sort,
// so that changes on the same frame apply in command-line order.
bool HostSession::resolveAutomations(juce::AudioPluginInstance& instance)
{
    automations.clear();
    for (const auto& entry : options.automations)
    {
        // NAME=VALUE@FRAME; names hold neither "=" nor "@".
        const juce::String change = entry.upToLastOccurrenceOf("@", false, false);
        const juce::String frameText = entry.fromLastOccurrenceOf("@", false, false).trim();
        const juce::String name = change.upToLastOccurrenceOf("=", false, false);
        const juce::String valueText = change.fromLastOccurrenceOf("=", false, false).trim();
        if (!entry.contains("@") || !change.contains("=") || frameText.isEmpty()
            || !frameText.containsOnly("0123456789") || frameText.length() > 15 || valueText.isEmpty()
            || !valueText.containsOnly("0123456789.-+eE"))
        {
            printLine("error: --automate needs NAME=VALUE@FRAME: " + entry);
            return false;
        }
        juce::AudioProcessorParameter* found = nullptr;
        for (auto* parameter : instance.getParameters())
            if (parameter->getName(128) == name)
                found = parameter;
        if (found == nullptr)
        {
            printLine("error: no parameter named " + name);
            return false;
        }
        const float value = juce::jlimit(0.0f, 1.0f, valueText.getFloatValue());
        automations.push_back({ frameText.getLargeIntValue(), found, value });
        printLine("automate parameter: " + name + " = " + found->getText(value, 128) + " at frame " + frameText);
    }
    std::stable_sort(automations.begin(), automations.end(),
                     [](const Automation& a, const Automation& b) { return a.frame < b.frame; });
    return true;
}

void HostSession::playBlocks(juce::AudioPluginInstance& instance, bool first, const std::vector<TimedEvent>& events,
                             int64_t totalFrames,
                             const std::function<void(const juce::AudioBuffer<float>&, int64_t, int)>& onBlock)
{
    // The input and the output share one buffer in processBlock, so it needs as many channels as
    // the larger side.
    const int channels = juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(juce::jmax(1, channels), options.blockSize);
    juce::MidiBuffer midi;
    FixedPlayHead head(options.tempo, options.sampleRate);
    // The play head is a local, so it is taken away again before the function returns.
    instance.setPlayHead(&head);

    std::vector<int64_t> cuts;
    for (const auto& event : events)
        if (arrivesAsParameterChange(event.message))
            cuts.push_back(event.frame);
    // Only the first instance gets automations, so only its plan cuts at their frames.
    if (first)
        for (const auto& automation : automations)
            cuts.push_back(automation.frame);
    BlockPlan plan(options.blockSize, options.randomBlocks, options.blockSeed, std::move(cuts));

    size_t next = 0;
    size_t nextAutomation = 0;
    for (int64_t frame = 0; frame < totalFrames;)
    {
        // plan.next may shorten a block at a cut or at the end. With --block 512 and a cut at 700,
        // the blocks are 0 to 512, 512 to 700 (188 frames), then 700 onward.
        const int count = plan.next(frame, totalFrames);
        // Parameter changes reach the plug-in at the start of this call; the
        // plan starts a block at every automation frame.
        while (first && nextAutomation < automations.size() && automations[nextAutomation].frame <= frame)
        {
            const auto& automation = automations[nextAutomation++];
            automation.parameter->setValueNotifyingHost(automation.value);
        }
        // avoidReallocating keeps the full block's memory while count shrinks; the old samples are
        // not kept, and the buffer is cleared next.
        buffer.setSize(buffer.getNumChannels(), count, false, false, true);
        buffer.clear();
        midi.clear();
        takeBlockEvents(events, next, frame, count, midi);
        head.setFrame(frame);
        instance.processBlock(buffer, midi);
        // The callback must read only the first count samples of the buffer.
        onBlock(buffer, frame, count);
        frame += count;
    }
    instance.setPlayHead(nullptr);
}

// Only instance 0 writes the file. It holds the main pair, or every channel with --all-pairs.
// While it plays, each block feeds a per-channel checksum, the peak of each channel pair and the
// last audible frame. An offline render whose load did not end is refused after playing, and its
// file is deleted.
bool HostSession::renderInstance(juce::AudioPluginInstance& instance, int number, const LoadWatch& watch,
                                 const std::vector<TimedEvent>& events, int64_t totalFrames)
{
    const int outputs = instance.getTotalNumOutputChannels();

    std::unique_ptr<juce::AudioFormatWriter> writer;
    const bool writing = options.outputPath.isNotEmpty() && number == 0;
    const int written = options.allPairs ? outputs : juce::jmin(2, outputs);
    if (writing)
    {
        juce::File target(options.outputPath);
        target.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream>(target);
        if (!stream->openedOk())
        {
            printLine("error: cannot write " + options.outputPath);
            return false;
        }
        juce::WavAudioFormat wav;
        // The writer is given the stream's pointer; on failure the unique_ptr still owns the
        // stream and deletes it.
        writer.reset(wav.createWriterFor(stream.get(), options.sampleRate, static_cast<unsigned>(written),
                                         options.floatSamples ? 32 : 24, {}, 0));
        if (writer == nullptr)
        {
            printLine("error: cannot write WAVE to " + options.outputPath);
            return false;
        }
        stream.release();  // the writer owns it now
    }

    // One peak for each pair, rounding up: 5 outputs give 3 pairs, the last of them holding
    // channel 4 alone.
    std::vector<float> pairPeaks(static_cast<size_t>((outputs + 1) / 2), 0.0f);
    int64_t lastAudible = -1;
    // FNV-1a over every sample's bits, channel by channel, so that the sum
    // does not depend on how the render was cut into blocks.
    constexpr uint64_t fnvBasis = 14695981039346656037ull, fnvPrime = 1099511628211ull;
    std::vector<uint64_t> channelSums(static_cast<size_t>(juce::jmax(0, outputs)), fnvBasis);
    playBlocks(instance, number == 0, events, totalFrames,
               [&](const juce::AudioBuffer<float>& buffer, int64_t frame, int count)
               {
                   for (int c = 0; c < outputs; ++c)
                   {
                       const float* samples = buffer.getReadPointer(c);
                       uint64_t& sum = channelSums[static_cast<size_t>(c)];
                       for (int n = 0; n < count; ++n)
                       {
                           uint32_t bits;
                           // memcpy reads the float's bits as an integer, so -0.0 and 0.0 differ
                           // in the checksum.
                           std::memcpy(&bits, &samples[n], sizeof(bits));
                           sum = (sum ^ bits) * fnvPrime;
                       }
                   }
                   for (int c = 0; c < outputs; ++c)
                   {
                       const float peak = buffer.getMagnitude(c, 0, count);
                       auto& pair = pairPeaks[static_cast<size_t>(c / 2)];
                       pair = juce::jmax(pair, peak);
                       if (peak > 0.0f)
                           lastAudible = frame + count;
                   }
                   if (writer != nullptr)
                       writer->writeFromAudioSampleBuffer(buffer, 0, count);
               });
    // Destroying the writer finishes and closes the file before the results are read or the file
    // is deleted.
    writer.reset();
    uint64_t checksum = fnvBasis;
    // Each channel's sum is folded in byte by byte, lowest byte first and channel after channel.
    for (const uint64_t sum : channelSums)
        for (int shift = 0; shift < 64; shift += 8)
            checksum = (checksum ^ ((sum >> shift) & 0xFF)) * fnvPrime;

    // Lines get an instance prefix only when there are several instances.
    const juce::String prefix = options.instances > 1 ? "instance " + juce::String(number) + " " : juce::String();
    if (options.offline && !checkRenderedLoad(instance, watch, prefix))
    {
        if (writing)
            juce::File(options.outputPath).deleteFile();
        return false;
    }
    printLine(prefix + "rendered frames: " + juce::String(totalFrames));
    printLine(prefix + "rendered seconds: " + juce::String(static_cast<double>(totalFrames) / options.sampleRate, 3));
    printLine(prefix + "audible until frame: " + juce::String(lastAudible));
    printLine(prefix + "checksum: " + juce::String::toHexString(static_cast<juce::int64>(checksum)));
    for (size_t k = 0; k < pairPeaks.size(); ++k)
        printLine(prefix + "peak pair " + juce::String(static_cast<int>(k)) + ": " + juce::String(pairPeaks[k], 6));
    if (writing)
    {
        // The dBFS figure is of the first pair's peak alone.
        const float peak = pairPeaks.empty() ? 0.0f : pairPeaks[0];
        printLine("wrote: " + juce::File(options.outputPath).getFullPathName());
        printLine("wrote channels: " + juce::String(written));
        // A silent main pair is reported as -inf, since 0 has no value in decibels.
        printLine("peak dBFS: " + (peak > 0.0f ? juce::String(juce::Decibels::gainToDecibels(peak), 2) : juce::String("-inf")));
    }
    return true;
}

// Times one playBlocks call with both BenchClock clocks read around it. first is true, so every
// run cuts the same blocks and applies the automations again. Only the main pair, at most two
// channels, is scanned, in the block at frame 0 and in the block that reaches totalFrames.
double HostSession::timeRender(juce::AudioPluginInstance& instance, const std::vector<TimedEvent>& events,
                               int64_t totalFrames, double& processSeconds, float& firstPeak, float& lastPeak)
{
    const int mainChannels = juce::jmin(2, instance.getTotalNumOutputChannels());
    const auto mainPeak = [mainChannels](const juce::AudioBuffer<float>& buffer, int count) {
        float peak = 0.0f;
        for (int c = 0; c < mainChannels; ++c)
            peak = juce::jmax(peak, buffer.getMagnitude(c, 0, count));
        return peak;
    };
    firstPeak = lastPeak = 0.0f;
    const double processStart = BenchClock::processCpuSeconds();
    const double start = BenchClock::cpuSeconds();
    // The first block is silent in a render that began before its instrument
    // was there, the last one when the notes stopped: one scan each, not one
    // a block.
    playBlocks(instance, true, events, totalFrames,
               [&](const juce::AudioBuffer<float>& buffer, int64_t frame, int count) {
                   if (frame == 0)
                       firstPeak = mainPeak(buffer, count);
                   if (frame + count >= totalFrames)
                       lastPeak = mainPeak(buffer, count);
               });
    const double seconds = BenchClock::cpuSeconds() - start;
    processSeconds = BenchClock::processCpuSeconds() - processStart;
    return seconds;
}

// Each cycle's time covers both the creation and the destruction. The first failure stops the
// cycles; the slowest and total times are printed only when all of them pass.
bool HostSession::runCreateDestroy()
{
    double slowest = 0.0;
    double total = 0.0;
    for (int i = 0; i < options.createDestroy; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        juce::String error;
        auto instance = createInstance(error);
        if (instance == nullptr)
        {
            printLine("error: cannot create instance: " + error);
            return false;
        }
        instance.reset();
        const double took = BenchClock::secondsSince(start);
        slowest = juce::jmax(slowest, took);
        total += took;
    }
    printLine("create-destroy cycles: " + juce::String(options.createDestroy));
    printLine("create-destroy slowest ms: " + juce::String(slowest * 1000.0, 1));
    printLine("create-destroy total ms: " + juce::String(total * 1000.0, 1));
    return true;
}

// With --play, the player starts before the cycles and actions, so the plug-in processes on
// another thread all the while the editor works. The player is stopped only after the actions, and
// the count of blocks it played is printed.
bool HostSession::runEditor(juce::AudioPluginInstance& instance, const std::vector<TimedEvent>& events,
                            int64_t totalFrames)
{
    std::unique_ptr<LoopingPlayer> player;
    if (options.play)
        player = std::make_unique<LoopingPlayer>(instance, events, totalFrames, options.blockSize, options.sampleRate);

    if (options.editorCycles > 0)
    {
        // Memory is compared from the second cycle on: the first one loads
        // fonts and pictures that stay.
        long firstKb = 0;
        for (int i = 0; i < options.editorCycles; ++i)
        {
            // Each cycle opens an editor with a 30 ms settle and closes it at the end of the loop
            // body.
            HostEditor cycle(instance, 30);
            if (!cycle.isOpen())
            {
                printLine("error: the plug-in has no editor");
                return false;
            }
            // Read while the first editor is still open, inside its scope; the growth can come out
            // negative.
            if (i == 0)
                firstKb = residentKilobytes();
        }
        // Lets the messages left by the last close run before memory is read again.
        pumpMessages(200);
        printLine("editor cycles: " + juce::String(options.editorCycles));
        printLine("editor cycles memory growth kb: " + juce::String(residentKilobytes() - firstKb));
    }

    const bool ok = runEditorActions(instance);
    if (player != nullptr)
    {
        printLine("played blocks: " + juce::String(player->getBlocks()));
        player.reset();
    }
    return ok;
}

// Opens the editor with the default settle and runs each action in order; the first failing action
// ends the run with false. An action is split only at its first colon, so that a path holding
// colons stays whole.
bool HostSession::runEditorActions(juce::AudioPluginInstance& instance)
{
    auto editor = std::make_unique<HostEditor>(instance);
    if (!editor->isOpen())
    {
        printLine("error: the plug-in has no editor");
        return false;
    }
    printLine("editor: open");
    printLine("editor open ms: " + juce::String(editor->getOpenMilliseconds(), 1));
    printLine("editor size at open: " + juce::String(editor->getOpenBounds().getWidth()) + " x "
              + juce::String(editor->getOpenBounds().getHeight()));
    printLine("editor resident kb: " + juce::String(residentKilobytes()));
    printLine("editor size: " + juce::String(editor->getWidth()) + " x " + juce::String(editor->getHeight()));
    for (const auto& action : options.editorActions)
    {
        const juce::String kind = action.upToFirstOccurrenceOf(":", false, false);
        const juce::String value = action.fromFirstOccurrenceOf(":", false, false);
        // Only these need no open editor.
        const bool needsEditor = kind != "wait" && kind != "await" && kind != "program" && kind != "open"
                                 && kind != "close";
        bool done = true;
        // Any action other than these five fails once the editor is closed.
        if (needsEditor && editor == nullptr)
            done = false;
        else if (kind == "click")
        {
            // The value is "X,Y"; a missing or non-numeric part reads as 0.
            const int x = value.upToFirstOccurrenceOf(",", false, false).getIntValue();
            const int y = value.fromFirstOccurrenceOf(",", false, false).getIntValue();
            done = editor->click(x, y);
        }
        else if (kind == "key")
            done = editor->typeKey(value);
        else if (kind == "wait")
            pumpMessages(juce::jlimit(0, 600000, value.getIntValue()));
        else if (kind == "await")
        {
            // Something outside (a test) does its part meanwhile and says so.
            const juce::File file(value);
            // Polls every 20 ms, for at most 60000 ms counted as waits and not by the clock.
            for (int waited = 0; !file.exists() && waited < 60000; waited += 20)
                pumpMessages(20);
            done = file.exists();
        }
        else if (kind == "program")
            instance.setCurrentProgram(value.getIntValue());
        else if (kind == "shot")
            done = editor->saveScreenshot(juce::File(value));
        else if (kind == "windows")
        {
            juce::File folder(value);
            folder.createDirectory();
            // The editor's own window is passed in, so that it is left out of the list.
            for (const auto& line : HostEditor::describeOtherWindows(folder, editor->getNativeWindow()))
                printLine(line);
        }
        else if (kind == "close")
            editor.reset();
        else if (kind == "open")
        {
            // An open while the editor is still open first closes it, so that only one editor
            // exists at a time.
            editor.reset();
            editor = std::make_unique<HostEditor>(instance);
            done = editor->isOpen();
            if (done)
            {
                printLine("editor open ms: " + juce::String(editor->getOpenMilliseconds(), 1));
                printLine("editor size: " + juce::String(editor->getWidth()) + " x " + juce::String(editor->getHeight()));
            }
        }
        if (!done)
        {
            printLine("error: editor action failed: " + action);
            return false;
        }
        printLine("editor action: " + action);
    }
    if (editor != nullptr)
        printLine("editor size: " + juce::String(editor->getWidth()) + " x " + juce::String(editor->getHeight()));
    return true;
}

// Returns 1 at the first failure, with the error already printed, and 0 otherwise. Every instance
// is created before any of them loads. The state is saved after the renders and the benchmark, so
// the first instance's automations have already been applied to it.
int HostSession::run()
{
    if (!findDescription())
        return 1;
    if (options.createDestroy > 0 && !runCreateDestroy())
        return 1;

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    // At least one instance, so that front() below always exists.
    for (int i = 0; i < juce::jmax(1, options.instances); ++i)
    {
        juce::String error;
        auto instance = createInstance(error);
        if (instance == nullptr)
        {
            printLine("error: cannot create instance: " + error);
            return 1;
        }
        instances.push_back(std::move(instance));
    }
    auto& first = *instances.front();
    if (options.info)
        printDescription(first);
    if (options.checkLayouts)
        printLayoutChecks(first);

    if (options.render || options.benchRepeats > 0 || options.saveStatePath.isNotEmpty() || options.editor)
    {
        std::vector<TimedEvent> events;
        int64_t totalFrames = 0;
        if (!buildEvents(events, totalFrames))
            return 1;
        std::vector<LoadWatch> watches;
        for (auto& instance : instances)
        {
            // The buses, the realtime mode and the rate are set before startLoading calls
            // prepareToPlay.
            instance->enableAllBuses();
            instance->setNonRealtime(options.offline);
            instance->setRateAndBufferSizeDetails(options.sampleRate, options.blockSize);
            juce::MemoryBlock before;
            // The watch is built from the state before the load starts, so that it can tell the
            // old state from the new.
            instance->getStateInformation(before);
            LoadWatch watch(before);
            const auto start = std::chrono::steady_clock::now();
            if (!startLoading(*instance, watch, start))
                return 1;
            if (!waitForLoad(*instance, watch, start) && loadMustHaveFinished())
            {
                printLine("error: the instrument has not finished loading within --settle "
                          + juce::String(options.settleMs)
                          + " ms (its load, the state restore or the program pick is still running, or failed);"
                            " nothing rendered");
                return 1;
            }
            // watches are pushed in the same order as instances, so watches[i] belongs to
            // instances[i] in the renders.
            watches.push_back(watch);
        }
        // --set and --automate act on the first instance only.
        if (!setParameters(first) || !resolveAutomations(first))
            return 1;
        if (options.copyState && !copyState(instances))
            return 1;
        printLine(juce::String("offline: ") + (first.isNonRealtime() ? "yes" : "no"));
        if (options.editor && !runEditor(first, events, totalFrames))
            return 1;
        if (options.render)
            for (size_t i = 0; i < instances.size(); ++i)
                if (!renderInstance(*instances[i], static_cast<int>(i), watches[i], events, totalFrames))
                    return 1;
        if (options.benchRepeats > 0)
        {
            // What the measurement plays: the instrument loaded as it starts
            // (none while the first load still runs), and the main pair's
            // peak in the first and the last block of the quietest run. A
            // benchmark reads them before it believes the times.
            juce::MemoryBlock state;
            first.getStateInformation(state);
            // The instrument is read once, before the first timed run; an empty name stops the
            // benchmark.
            const juce::String loaded = loadedInstrumentOf(state);
            printLine("bench loaded instrument: " + (loaded.isEmpty() ? juce::String("none") : loaded));
            if (loaded.isEmpty())
            {
                printLine("error: no instrument was loaded as the timing began; no figure");
                return 1;
            }
            double best = 1e30;
            double bestProcess = 1e30;
            // They start at float's largest value, so that jmin keeps the quietest run's peaks.
            float firstPeak = std::numeric_limits<float>::max();
            float lastPeak = std::numeric_limits<float>::max();
            for (int r = 0; r < options.benchRepeats; ++r)
            {
                double process = 0.0;
                float firstOfRun = 0.0f, lastOfRun = 0.0f;
                // Each figure is the smallest across the runs, and the two times may come from
                // different runs.
                best = juce::jmin(best, timeRender(first, events, totalFrames, process, firstOfRun, lastOfRun));
                bestProcess = juce::jmin(bestProcess, process);
                firstPeak = juce::jmin(firstPeak, firstOfRun);
                lastPeak = juce::jmin(lastPeak, lastOfRun);
            }
            const double audio = static_cast<double>(totalFrames) / options.sampleRate;
            // A phrase of notes must sound from its first block to its last
            // in every timed run, or the times are of something else (a
            // render of a load's silence, notes that never sounded).
            const bool notes = std::any_of(events.begin(), events.end(),
                                           [](const TimedEvent& event) { return event.message.isNoteOn(); });
            // Checked only when the events hold a note-on. When the first block had sound, the
            // last one is named as the silent one.
            if (notes && !(firstPeak > 0.0f && lastPeak > 0.0f))
            {
                printLine("error: a timed render was silent in its " + juce::String(firstPeak > 0.0f ? "last" : "first")
                          + " block; no figure");
                return 1;
            }
            printLine("bench first block peak: " + juce::String(firstPeak, 6));
            printLine("bench last block peak: " + juce::String(lastPeak, 6));
            printLine("bench plugin cpu seconds: " + juce::String(best, 6));
            printLine("bench process cpu seconds: " + juce::String(bestProcess, 6));
            printLine("bench audio seconds: " + juce::String(audio, 3));
            // Audio length divided by the best time: 3.6 s of audio in 0.36 s gives 10.0.
            printLine("bench plugin realtime factor: " + juce::String(audio / best, 1));
        }
        if (options.saveStatePath.isNotEmpty())
        {
            juce::MemoryBlock state;
            first.getStateInformation(state);
            // replaceWithData writes the whole state to the file in one go.
            if (!juce::File(options.saveStatePath).replaceWithData(state.getData(), state.getSize()))
            {
                printLine("error: cannot write state " + options.saveStatePath);
                return 1;
            }
            printLine("saved state: " + options.saveStatePath + " (" + juce::String(state.getSize()) + " bytes)");
        }
        for (auto& instance : instances)
            instance->releaseResources();
    }
    // The instances are destroyed here, before run returns and while the framework is still
    // running.
    instances.clear();
    return 0;
}
