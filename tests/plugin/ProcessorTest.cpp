// The processor in-process: buses and layouts, MIDI into the engine, tempo,
// peaks, the echo to a registered editor, offline rendering, several instances
// and destruction while a load is queued or running.
#include "control/EngineControl.h"
#include "CNoteButtonMessage.h"
#include "MessageLoop.h"
#include "effects/MEffectChain.h"
#include "effects/MStereoDelay.h"
#include "files/InstrumentFileReader.h"
#include "library/PluginSettings.h"
#include "model/MGroup.h"
#include "ProcessorFixture.h"
#include "InstrumentWriter.h"
#include "model/MGroup.h"
#include "loading/PluginStateChunk.h"
#include "parameters/CZOLBoolParameter.h"
#include "parameters/CZOLGroupParameter.h"
#include "parameters/CZOLParameter.h"
#include <cstring>
#include <initializer_list>
#include <vector>

namespace
{
// Thirty-two channels are the sixteen stereo output buses of the default layout, the total the
// first test asserts; every default-layout buffer here has this many channels.
constexpr int numChannels = 32;
// Every buffer here has this many samples, so event positions in the tests stay between 0 and 255.
constexpr int blockSize = 256;

// Counts zones over every group; an engine that holds only its empty default group gives 0, which
// is what the memory-budget test relies on.
int totalZones(const MInstrument& engine)
{
    int zones = 0;
    for (int g = 0; g < engine.getNumGroups(); ++g)
        zones += engine.getGroup(g)->getNumZones();
    return zones;
}

// Raw bytes at a sample position, so tests can feed over-long, malformed or high-bit events
// exactly as a host might, not only what MidiMessage factories build.
struct RawEvent
{
    std::vector<uint8_t> bytes;
    int position;
};

// Adds each event's bytes unchanged and in the given order.
juce::MidiBuffer makeMidi(const std::vector<RawEvent>& events)
{
    juce::MidiBuffer midi;
    for (const auto& e : events)
        midi.addEvent(e.bytes.data(), static_cast<int>(e.bytes.size()), e.position);
    return midi;
}

// Runs one block on a fresh 32-channel buffer and returns the sum of the two main-pair magnitudes,
// so 0 means a silent main pair and the sum can exceed 1.
float processBlock(CZOL& processor, const std::vector<RawEvent>& events = {})
{
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    // Cleared so any level measured afterwards comes from the processor, not from what the buffer
    // held before.
    buffer.clear();
    auto midi = makeMidi(events);
    processor.processBlock(buffer, midi);
    // The processor produces no MIDI, so every block must leave the incoming buffer empty.
    EXPECT_TRUE(midi.isEmpty());
    return buffer.getMagnitude(0, 0, blockSize) + buffer.getMagnitude(1, 0, blockSize);
}

// Takes the largest magnitude over channel 2 onward, which in the default layout is every
// auxiliary pair; 0 when only the main pair sounds.
float auxMagnitude(const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 2; c < buffer.getNumChannels(); ++c)
        peak = juce::jmax(peak, buffer.getMagnitude(c, 0, buffer.getNumSamples()));
    return peak;
}

// Play head the tests steer: deliver false yields an empty position, and a bpm or denominator of 0
// or less leaves that field unset, giving a position without tempo or signature.
class FixedHead : public juce::AudioPlayHead
{
public:
    // Only the denominator varies; the numerator is fixed at 4.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!deliver)
            return {};
        PositionInfo info;
        if (bpm > 0.0)
            info.setBpm(bpm);
        if (denominator > 0)
            info.setTimeSignature(TimeSignature { 4, denominator });
        return info;
    }
    bool deliver = true;
    double bpm = 120.0;
    int denominator = 4;
};

// Stands in for the editor: counts what the audio thread hands it.
class FakeEditor : public CEditorLink, public juce::MessageListener
{
public:
    // The processor checks this before echoing; the test clears it to stand for a hidden editor.
    bool isShownForEcho() const override { return shown; }
    juce::MidiKeyboardState& getKeyboardState() override { return keyboard; }
    juce::MessageListener& getNoteMessageListener() override { return *this; }
    // Runs on the message thread when the loop dispatches; only note-button messages are kept, and
    // their MIDI is stored in arrival order.
    void handleMessage(const juce::Message& message) override
    {
        if (auto* note = dynamic_cast<const CNoteButtonMessage*>(&message))
            received.push_back(note->midi);
    }

    std::atomic<bool> shown { true };
    juce::MidiKeyboardState keyboard;
    // Written and read only on this thread, during and after message dispatch, so the test reads
    // it without a lock.
    std::vector<juce::MidiMessage> received;
};
}

using ProcessorTest = ProcessorFixture;

TEST_F(ProcessorTest, DescribesItselfWithSixteenStereoOutputsAndMidiIn)
{
    CZOL processor;
    EXPECT_EQ(processor.getName(), "Tovrin Hestrivan");
    // No input buses: the processor only takes MIDI and produces audio.
    EXPECT_EQ(processor.getBusCount(true), 0);
    ASSERT_EQ(processor.getBusCount(false), 16);
    for (int i = 0; i < 16; ++i)
    {
        auto* bus = processor.getBus(false, i);
        // Bus 0 is "Main" and bus i is "Aux i", so the names run from Aux 1 to Aux 15.
        EXPECT_EQ(bus->getName(), i == 0 ? juce::String("Main") : "Aux " + juce::String(i));
        EXPECT_EQ(bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE(bus->isEnabledByDefault());
    }
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 32);
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());
    // No instrument folder next to the test program: no programs, none loaded.
    EXPECT_EQ(processor.getNumPrograms(), 0);
    // With no programs the current program still reads 0, and asking for program 0 gives an empty
    // name.
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "");
    EXPECT_FALSE(processor.isLoading());
    // No load has run, so none has failed; success is reported even with no instrument.
    EXPECT_TRUE(processor.hasLoadSucceeded());
}

// Only the main bus decides: it must be stereo, while the auxiliary buses may be stereo, mono,
// disabled or 5.1.
TEST_F(ProcessorTest, AcceptsExactlyTheLayoutsWithAStereoMainOutput)
{
    CZOL processor;
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Row
    {
        juce::AudioChannelSet main, aux;
        bool accepted;
    };
    const Row rows[] = {
        { stereo, stereo, true },
        { stereo, juce::AudioChannelSet::mono(), true },
        { stereo, juce::AudioChannelSet::disabled(), true },
        { stereo, juce::AudioChannelSet::create5point1(), true },
        { juce::AudioChannelSet::mono(), stereo, false },
        { juce::AudioChannelSet::disabled(), stereo, false },
        { juce::AudioChannelSet::create5point1(), stereo, false },
    };
    for (const auto& row : rows)
    {
        // Starting from the current layout keeps the bus count at 16; bus 0 takes the row's main
        // set and every other bus its aux set.
        auto layout = processor.getBusesLayout();
        for (int i = 0; i < layout.outputBuses.size(); ++i)
            layout.outputBuses.getReference(i) = i == 0 ? row.main : row.aux;
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), row.accepted)
            << row.main.getDescription() << " / " << row.aux.getDescription();
    }
}

TEST_F(ProcessorTest, QueuesEventsOfAtMostThreeBytesWithSevenBitData)
{
    struct Row
    {
        const char* name;
        std::vector<RawEvent> events;
        size_t queued;
    };
    // The counts show the rule: events of one to three bytes are queued even with high data bits,
    // while the sysex events of more bytes are dropped, leaving only the note in the first row.
    const Row rows[] = {
        { "sysex then note", { { { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 }, 0 }, { { 0x90, 60, 99 }, 3 } }, 1 },
        { "program change", { { { 0xC0, 5 }, 0 } }, 1 },
        { "channel pressure", { { { 0xD3, 0x40 }, 1 } }, 1 },
        { "one-byte clock", { { { 0xF8 }, 0 } }, 1 },
        { "note with high data bits", { { { 0x90, 0xBC, 0xE3 }, 0 } }, 1 },
        { "controller with high value bit", { { { 0xB0, 7, 0x85 }, 0 } }, 1 },
        { "long sysex only", { { { 0xF0, 1, 2, 3, 0xF7 }, 0 } }, 0 },
    };
    for (const auto& row : rows)
    {
        CZOL processor;
        {
            // While another thread holds the engine for a moment, the block
            // is silent and what was queued waits for the next one.
            EngineHeldElsewhere hold(processor.engine, EngineHeldElsewhere::As::shortHolder);
            // The short holder keeps the block away from the engine without marking it loading, so
            // the events stay pending and can be counted.
            processBlock(processor, row.events);
            EXPECT_EQ(processor.engine.getNumPendingEvents(), row.queued) << row.name;
        }
        // Once the holder lets go, the next block hands every pending event to the engine.
        processBlock(processor);
        EXPECT_EQ(processor.engine.getNumPendingEvents(), 0u) << row.name;
    }

    // What the engine made of them.
    CZOL processor;
    // Data bytes are masked to seven bits: 0xBC becomes key 60 and 0xE3 becomes velocity 0x63;
    // 0x85 becomes controller value 5. The four-byte sysex is dropped.
    processBlock(processor, { { { 0xF0, 0x7E, 0x7F, 0xF7 }, 0 }, { { 0x90, 0xBC, 0xE3 }, 1 },
                              { { 0xC0, 5 }, 2 }, { { 0xB0, 7, 0x85 }, 3 } });
    EXPECT_EQ(processor.engine.getLastVelocity(60), 0x63);
    EXPECT_EQ(processor.engine.getProgram(), 5);
    EXPECT_EQ(processor.engine.getControllerValue(7), 5);
}

TEST_F(ProcessorTest, PassesTempoChangesAboveATenthOfABeatAndDenominatorChanges)
{
    CZOL processor;
    processor.prepareToPlay(44100.0, blockSize);
    FixedHead head;
    processor.setPlayHead(&head);
    struct Row
    {
        bool deliver;
        double bpm;
        int denominator;
        float tempo;
        int beatUnit;
    };
    // The tempo starts at 120 and moves only when the float difference exceeds 0.1. So 120.05 and
    // 120.1 keep 120, 121 is taken, a denominator of 8 sets the beat unit, and a position with
    // neither field falls back to 120 and 4.
    const Row rows[] = {
        { true, 120.05, 4, 120.0f, 4 },
        { true, 120.1, 4, 120.0f, 4 },   // the float difference is 0.0999985
        { true, 121.0, 4, 121.0f, 4 },
        { true, 121.0, 8, 121.0f, 8 },
        { false, 90.0, 2, 121.0f, 8 },   // no position: nothing changes
        { true, 0.0, 0, 120.0f, 4 },     // a position without tempo or signature: 120 and 4
    };
    for (const auto& row : rows)
    {
        head.deliver = row.deliver;
        head.bpm = row.bpm;
        head.denominator = row.denominator;
        processBlock(processor);
        EXPECT_EQ(processor.engine.getTempo(), row.tempo) << row.bpm;
        EXPECT_EQ(processor.engine.getBeatUnit(), row.beatUnit) << row.bpm;
    }
    // With no play head at all, the tempo stays at 120.
    processor.setPlayHead(nullptr);
    processBlock(processor);
    EXPECT_EQ(processor.engine.getTempo(), 120.0f);
}

TEST_F(ProcessorTest, TempoChangeReappliesTheEffectsOnlyWhileTheDelayIsOn)
{
    for (const bool delayOn : { true, false })
    {
        CZOL processor;
        processor.prepareToPlay(44100.0, blockSize);
        {
            // Settings are changed inside an exclusive section, so the audio side never sees them
            // half-written.
            EngineControl::Exclusive hold(processor.engine.getControl());
            auto& settings = processor.engine.getSettings();
            settings.delaySyncLeft = 4;
            settings.delaySyncRight = 4;
            // The delay is switched on and applied once first, so it holds a synced length in both
            // rows; then each row sets its own on or off state.
            settings.delayEnabled = 1;
            processor.engine.updateSettings();
            settings.delayEnabled = delayOn ? 1 : 0;
            processor.engine.updateSettings();
        }
        const int32_t before = processor.engine.getEffectChain().getDelay().getLeftLength();
        FixedHead head;
        head.bpm = 60.0;
        processor.setPlayHead(&head);
        processBlock(processor);
        processor.setPlayHead(nullptr);
        EXPECT_EQ(processor.engine.getTempo(), 60.0f);
        const int32_t after = processor.engine.getEffectChain().getDelay().getLeftLength();
        // At 60 bpm a synced delay that is on must get a new length; one that is off keeps the
        // length it had.
        if (delayOn)
            EXPECT_NE(after, before);
        else
            EXPECT_EQ(after, before);
    }
}

TEST_F(ProcessorTest, PeaksRiseUntilTakenAndIgnoreIndicesOutside)
{
    OutputPeaks peaks;
    juce::AudioBuffer<float> buffer(40, 16);
    buffer.clear();
    buffer.setSample(3, 5, 0.5f);
    buffer.setSample(0, 7, -0.25f);
    // Channel 35 also feeds no index of its own, as the later checks of 34 show.
    buffer.setSample(35, 1, 0.9f);  // beyond the 32 tracked channels
    peaks.raiseFromBlock(buffer.getArrayOfReadPointers(), 40, 16);
    // Levels are magnitudes: the -0.25 in channel 0 reads as 0.25. Index 32 holds 0.25 and index
    // 33 holds 0.5, the values written to channels 0 and 3.
    EXPECT_EQ(peaks.get(3), 0.5f);
    EXPECT_EQ(peaks.get(0), 0.25f);
    EXPECT_EQ(peaks.get(32), 0.25f);
    EXPECT_EQ(peaks.get(33), 0.5f);
    for (int i : { 1, 2, 4, 31 })
        EXPECT_EQ(peaks.get(i), 0.0f);
    EXPECT_EQ(peaks.get(-1), 0.0f);
    EXPECT_EQ(peaks.get(34), 0.0f);

    // Peaks only rise: the halved 0.25 does not replace the 0.5 already held.
    buffer.applyGain(0.5f);  // a quieter block changes nothing
    peaks.raiseFromBlock(buffer.getArrayOfReadPointers(), 40, 16);
    EXPECT_EQ(peaks.get(3), 0.5f);
    EXPECT_EQ(peaks.get(33), 0.5f);

    float taken[OutputPeaks::count];
    // Copies every peak out and sets each to zero, as the loop below checks.
    peaks.takeAll(taken);
    EXPECT_EQ(taken[3], 0.5f);
    EXPECT_EQ(taken[32], 0.25f);
    for (int i = 0; i < OutputPeaks::count; ++i)
        EXPECT_EQ(peaks.get(i), 0.0f);
    // Out-of-range indices give 0 on take as on get, and the processor's getPeak does the same.
    EXPECT_EQ(peaks.take(-1), 0.0f);
    EXPECT_EQ(peaks.take(34), 0.0f);

    CZOL processor;
    EXPECT_EQ(processor.getPeak(-1), 0.0f);
    EXPECT_EQ(processor.getPeak(34), 0.0f);
}

TEST_F(ProcessorTest, PlaysTheDemoOnTheMainPairAndKeepsPeaksOnlyWhenNotOffline)
{
    for (const bool offline : { false, true })
    {
        auto processor = makeLoaded();
        processor->setNonRealtime(offline);
        processor->prepareToPlay(44100.0, blockSize);
        juce::AudioBuffer<float> buffer(numChannels, blockSize);
        float main = 0.0f, aux = 0.0f;
        for (int b = 0; b < 40; ++b)
        {
            // The note starts at sample 10 of the first block; the other 39 blocks only let it
            // sound.
            auto midi = b == 0 ? makeMidi({ { { 0x90, 60, 110 }, 10 } }) : juce::MidiBuffer();
            processor->processBlock(buffer, midi);
            main = juce::jmax(main, buffer.getMagnitude(0, 0, blockSize), buffer.getMagnitude(1, 0, blockSize));
            aux = juce::jmax(aux, auxMagnitude(buffer));
        }
        EXPECT_GT(main, 0.01f) << "offline " << offline;
        // The demo sounds only on the main pair, so every auxiliary channel stays at zero.
        EXPECT_EQ(aux, 0.0f) << "offline " << offline;
        if (offline)
        {
            for (int i = 0; i < OutputPeaks::count; ++i)
                EXPECT_EQ(processor->getPeak(i), 0.0f);
        }
        else
        {
            // In real time the meters hold channel 0 and index 32, while Aux 1's left (index 2)
            // stays at zero.
            EXPECT_GT(processor->getPeak(0), 0.01f);
            EXPECT_GT(processor->getPeak(32), 0.01f);
            EXPECT_EQ(processor->getPeak(2), 0.0f);
            float taken[OutputPeaks::count];
            // Taking the peaks returns index 33's level and resets it, so a later get reads 0.
            processor->takePeaks(taken);
            EXPECT_GT(taken[33], 0.01f);
            EXPECT_EQ(processor->getPeak(33), 0.0f);
        }
    }
}

TEST_F(ProcessorTest, EachBusKeepsItsOwnPairWhenTheHostSwitchesBusesOff)
{
    // The demo with its keys routed to Aux 3 as well as to the main pair.
    auto instrument = DemoInstrument::make(true);
    // Routes group 0 to bus 3, Aux 3.
    instrument.groups[0].settings.outputBus = 3;
    const std::string folder = home.path() + "/aux3";
    ASSERT_TRUE(InstrumentWriter::write(folder + "/Keys On Aux 3.vrx", instrument, true));

    const auto stereo = juce::AudioChannelSet::stereo();
    const auto off = juce::AudioChannelSet::disabled();
    const auto mono = juce::AudioChannelSet::mono();
    struct Row
    {
        const char* name;
        std::vector<std::pair<int, juce::AudioChannelSet>> enabled; // auxiliary buses left on
        int groupChannel;                                          // first channel of Aux 3, -1 for none
    };
    // Enabled buses are packed into the buffer in bus order, so Aux 3's pair starts at channel 6
    // with all buses on, 2 after main alone, and 4 after main and Aux 1. A mono Aux 3 gets no
    // pair.
    const Row rows[] = {
        { "all buses", {}, 6 },
        { "main and Aux 3", { { 3, stereo } }, 2 },
        { "main, Aux 1 and Aux 3", { { 1, stereo }, { 3, stereo } }, 4 },
        { "main and Aux 1", { { 1, stereo } }, -1 },
        { "main, mono Aux 3 and Aux 4", { { 3, mono }, { 4, stereo } }, -1 },
    };
    for (const auto& row : rows)
    {
        auto processor = std::make_unique<CZOL>();
        processor->scanInstruments(juce::String::fromUTF8(folder.c_str()));
        ASSERT_TRUE(processor->waitForLoads(10000));
        ASSERT_TRUE(processor->hasLoadSucceeded());

        auto layout = processor->getBusesLayout();
        // An empty list keeps the default layout with every bus on; otherwise every auxiliary bus
        // is switched off and only the listed ones are switched back on.
        if (!row.enabled.empty())
        {
            for (int i = 1; i < layout.outputBuses.size(); ++i)
                layout.outputBuses.getReference(i) = off;
            for (const auto& [bus, set] : row.enabled)
                layout.outputBuses.getReference(bus) = set;
        }
        ASSERT_TRUE(processor->setBusesLayout(layout)) << row.name;
        // The total follows the layout; main plus mono Aux 3 plus Aux 4 gives 2 + 1 + 2 = 5.
        const int channels = processor->getTotalNumOutputChannels();

        processor->prepareToPlay(44100.0, blockSize);
        // Sized to the layout, as a host sizes its buffer.
        juce::AudioBuffer<float> buffer(channels, blockSize);
        std::vector<float> peaks(static_cast<size_t>(channels), 0.0f);
        for (int b = 0; b < 40; ++b)
        {
            // Stale values in every channel: whatever holds no pair is silenced.
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, blockSize);
            auto midi = b == 0 ? makeMidi({ { { 0x90, 60, 110 }, 10 } }) : juce::MidiBuffer();
            processor->processBlock(buffer, midi);
            for (int c = 0; c < channels; ++c)
                peaks[static_cast<size_t>(c)] = juce::jmax(peaks[static_cast<size_t>(c)], buffer.getMagnitude(c, 0, blockSize));
        }
        for (int c = 0; c < channels; ++c)
        {
            // The main pair must sound, and Aux 3's pair only where it lies; every other channel
            // must be zeroed over the 0.5 filled in, including a mono Aux 3.
            const bool sounds = c < 2 || (row.groupChannel >= 0 && (c == row.groupChannel || c == row.groupChannel + 1));
            if (sounds)
                EXPECT_GT(peaks[static_cast<size_t>(c)], 0.01f) << row.name << ", channel " << c;
            else
                EXPECT_EQ(peaks[static_cast<size_t>(c)], 0.0f) << row.name << ", channel " << c;
        }
        // The meters count pairs by bus, wherever the bus lies in the buffer.
        EXPECT_GT(processor->getPeak(0), 0.01f) << row.name;
        // Meter 6 is Aux 3's left meter (bus 3 times 2) in every row, even where its pair sits at
        // channel 2 or 4 of the buffer.
        if (row.groupChannel >= 0)
            EXPECT_GT(processor->getPeak(6), 0.01f) << row.name;
        else
            EXPECT_EQ(processor->getPeak(6), 0.0f) << row.name;
        // These are the meters of Aux 1, Aux 2 and Aux 4, which nothing is routed to.
        for (int index : { 2, 3, 4, 5, 8, 9 })
            EXPECT_EQ(processor->getPeak(index), 0.0f) << row.name << ", meter " << index;
    }
}

TEST_F(ProcessorTest, EchoesNotesControllersAndBendToAShownEditorOnly)
{
    CZOL processor;
    FakeEditor editor;
    processor.registerEditor(&editor);
    // Only note on, controller, pitch bend and note off should reach the editor; program change,
    // channel pressure, polyphonic pressure and sysex do not.
    const std::vector<RawEvent> events = {
        { { 0x90, 60, 100 }, 0 }, { { 0xB0, 7, 64 }, 1 }, { { 0xE0, 0, 64 }, 2 },
        { { 0xC0, 3 }, 3 }, { { 0xD0, 10 }, 4 }, { { 0xA0, 60, 10 }, 5 },
        { { 0xF0, 1, 2, 3, 0xF7 }, 6 }, { { 0x80, 61, 0 }, 7 },
    };
    processBlock(processor, events);
    // Waits at most two seconds; the assertion below reports if fewer than four arrive.
    MessageLoop::runUntil([&] { return editor.received.size() >= 4; }, 2000);
    // The keys light on the message thread with the rest of the echo.
    EXPECT_TRUE(editor.keyboard.isNoteOn(1, 60));
    ASSERT_EQ(editor.received.size(), 4u);
    EXPECT_TRUE(editor.received[0].isNoteOn());
    // Timestamps carry each event's sample position within the block.
    EXPECT_EQ(editor.received[0].getTimeStamp(), 0.0);
    EXPECT_TRUE(editor.received[1].isController());
    EXPECT_EQ(editor.received[1].getTimeStamp(), 1.0);
    EXPECT_TRUE(editor.received[2].isPitchWheel());
    EXPECT_TRUE(editor.received[3].isNoteOff());

    // Hidden, offline, or gone: nothing reaches it, the notes still play.
    editor.received.clear();
    // Each case (hidden, non-realtime, unregistered) plays its own note, so an echo leaking from
    // any of them would show as a received message or a lit key.
    editor.shown = false;
    processBlock(processor, { { { 0x90, 62, 100 }, 0 } });
    editor.shown = true;
    processor.setNonRealtime(true);
    processBlock(processor, { { { 0x90, 63, 100 }, 0 } });
    processor.setNonRealtime(false);
    processor.unregisterEditor(&editor);
    processBlock(processor, { { { 0x90, 64, 100 }, 0 } });
    MessageLoop::drain();
    EXPECT_TRUE(editor.received.empty());
    EXPECT_FALSE(editor.keyboard.isNoteOn(1, 62));
    EXPECT_FALSE(editor.keyboard.isNoteOn(1, 64));
    // After the editor is unregistered, the engine still receives the note.
    EXPECT_EQ(processor.engine.getLastVelocity(64), 100);
}

// More echoed events than the ring holds at once: the first ones reach the
// editor in order, the rest only the engine, and the ring is free again once
// the message thread has handed them over.
TEST_F(ProcessorTest, AFullEchoRingLeavesEventsOutOfTheDisplayOnly)
{
    CZOL processor;
    FakeEditor editor;
    processor.registerEditor(&editor);
    constexpr int shown = EditorEchoQueue::capacity;
    // Spreads the events over the block with integer division: i times 255 divided by (capacity +
    // 100). Positions never decrease and stay below 255, so the note at 255 comes last.
    const auto positionOf = [](int i) { return i * (blockSize - 1) / (shown + 100); };
    std::vector<RawEvent> events;
    for (int i = 0; i < shown + 100; ++i)
        events.push_back({ { 0xB0, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128 % 128) }, positionOf(i) });
    events.push_back({ { 0x90, 70, 99 }, blockSize - 1 });
    processBlock(processor, events);
    MessageLoop::runUntil([&] { return editor.received.size() >= static_cast<size_t>(shown); }, 2000);
    // Drained after the wait, so any event beyond capacity that still arrived would break the size
    // check.
    MessageLoop::drain();
    ASSERT_EQ(editor.received.size(), static_cast<size_t>(shown));
    int outOfOrder = 0;
    for (int i = 0; i < shown; ++i)
    {
        const auto& m = editor.received[static_cast<size_t>(i)];
        // Any received event that is not the i-th controller at the i-th position counts as out of
        // order.
        if (!m.isController() || m.getControllerNumber() != i % 128 || m.getControllerValue() != i / 128 % 128
            || m.getTimeStamp() != static_cast<double>(positionOf(i)))
            ++outOfOrder;
    }
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(processor.engine.getLastVelocity(70), 99) << "left out of the display, not out of the engine";

    // With the ring handed over it has room again, so a new note off reaches the editor.
    processBlock(processor, { { { 0x80, 70, 0 }, 0 } });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return editor.received.size() > static_cast<size_t>(shown); }, 2000));
    EXPECT_TRUE(editor.received.back().isNoteOff());
    processor.unregisterEditor(&editor);
}

TEST_F(ProcessorTest, ResetAndPrepareDoNotWaitForALoadThatHoldsTheEngine)
{
    auto processor = makeLoaded();
    processor->prepareToPlay(44100.0, blockSize);
    processBlock(*processor, { { { 0x90, 60, 110 }, 0 } });
    {
        EngineHeldElsewhere hold(processor->engine);
        // The holder lets go only in its destructor, which runs after this call returns; a reset
        // that waited for it would hang here.
        processor->reset();  // taken once the holder lets go
    }
    // A second reset with the engine free, followed by a block.
    processor->reset();
    processBlock(*processor);

    processor->prepareToPlay(48000.0, blockSize);
    // Preparing at a new rate reaches the engine once nothing holds it.
    EXPECT_EQ(processor->engine.getSampleRate(), 48000.0f);
}

TEST_F(ProcessorTest, TwoInstancesInOneProcessPlayIndependently)
{
    auto first = makeLoaded();
    auto second = makeLoaded();
    for (auto* processor : { first.get(), second.get() })
        processor->prepareToPlay(44100.0, blockSize);
    // The note goes only to the first instance; the second gets only empty blocks.
    float a = processBlock(*first, { { { 0x90, 60, 110 }, 0 } });
    float b = processBlock(*second);
    for (int i = 0; i < 10; ++i)
    {
        a = juce::jmax(a, processBlock(*first));
        b = juce::jmax(b, processBlock(*second));
    }
    EXPECT_GT(a, 0.01f);
    EXPECT_EQ(b, 0.0f);
    // Destroying the second instance must leave the first still sounding its note.
    second.reset();
    EXPECT_GT(processBlock(*first), 0.0f);
}

TEST_F(ProcessorTest, MadeAndDestroyedOnAHostThreadSavesItsSettingsAndReturnsPromptly)
{
    // Hosts may create and destroy the processor on a thread of their own
    // while the message thread runs: a pending settings change is still
    // saved, and the destruction waits for nothing on the message thread.
    const juce::String folder = writeDemo();
    {
        auto settings = PluginSettings::open();
        // The stored folder list is what lets each new processor find the demo instruments.
        settings->setValue(PluginSettings::folderListKey("Tovrin DSP", "Tovrin Hestrivan"), folder);
        ASSERT_TRUE(settings->save());
    }
    std::atomic<int> done { 0 };
    std::atomic<double> longest { 0.0 };
    std::thread host([&]
    {
        for (int i = 0; i < 5; ++i)
        {
            auto processor = std::make_unique<CZOL>();
            // A change not yet saved; destroying the processor on this thread must still write it
            // to disk.
            processor->getSettings()->setValue("missing folder", "/kept" + juce::String(i));
            const double start = juce::Time::getMillisecondCounterHiRes();
            processor.reset();
            // Only the host thread writes this, so the separate load and store cannot lose an
            // update.
            longest = juce::jmax(longest.load(), juce::Time::getMillisecondCounterHiRes() - start);
            ++done;
        }
    });
    // The message thread keeps dispatching meanwhile, so destruction can post work to it without
    // blocking the host thread.
    EXPECT_TRUE(MessageLoop::runUntil([&] { return done.load() == 5; }, 20000));
    host.join();
    MessageLoop::drain();
    EXPECT_LT(longest.load(), 2000.0);
    // The last instance, i = 4, wrote the value the settings file must hold.
    EXPECT_EQ(PluginSettings::open()->getValue("missing folder"), "/kept4");
}

TEST_F(ProcessorTest, DestroyedAtOnceWhileItsFirstLoadIsQueuedOrRunning)
{
    // The stored folder list makes every new processor queue a load at once.
    const juce::String folder = writeDemo();
    {
        auto settings = PluginSettings::open();
        settings->setValue(PluginSettings::folderListKey("Tovrin DSP", "Tovrin Hestrivan"), folder);
        ASSERT_TRUE(settings->save());
    }
    for (int i = 0; i < 25; ++i)
    {
        CZOL processor;
        // Both demo instruments are counted at construction, before any load ends.
        EXPECT_EQ(processor.getNumPrograms(), 2);
        // Sleeps only for i = 4, 9, 14, 19 and 24, for 1, 0, 2, 1 and 0 ms, so some loads get a
        // moment to start before their destructor runs.
        if (i % 5 == 4)
            juce::Thread::sleep(i % 3);  // sometimes let the load start
    }
    // And the last one finishes its load when left alone.
    CZOL processor;
    EXPECT_TRUE(processor.waitForLoads(10000));
    EXPECT_TRUE(processor.hasLoadSucceeded());
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getCurrentIndex(), 0);
}

TEST_F(ProcessorTest, ALoadBeyondTheMemoryBudgetIsReportedAsAFailedLoad)
{
    // Too little memory for the demo instrument's voice pool: the engine's
    // load fails before it reserves anything, and the processor takes the
    // failure path (no current path, the load not succeeded); nothing of the
    // instrument plays, and the engine keeps what it had (a new engine's
    // empty default group).
    InstrumentFileReader::setZoneMemoryBudget(1);
    auto processor = std::make_unique<CZOL>();
    processor->prepareToPlay(44100.0, blockSize);
    processor->scanInstruments(writeDemo());
    EXPECT_TRUE(processor->waitForLoads(10000));
    EXPECT_FALSE(processor->hasLoadSucceeded());
    EXPECT_TRUE(processor->getCurrentPath().isEmpty());
    EXPECT_EQ(processor->engine.getNumGroups(), 1);
    EXPECT_EQ(totalZones(processor->engine), 0);
    // The failed load leaves the new engine's single empty default group current.
    EXPECT_EQ(processor->engine.getCurrentGroupIndex(), 0);
    float heard = 0.0f;
    for (int block = 0; block < 4; ++block)
        heard += processBlock(*processor, block == 0 ? std::vector<RawEvent> { { { 0x90, 60, 100 }, 0 } }
                                                       : std::vector<RawEvent> {});
    EXPECT_EQ(heard, 0.0f);
    processor.reset();
    // The budget is static state shared by every later test, so it is set back to 0 before the
    // test ends.
    InstrumentFileReader::setZoneMemoryBudget(0);
}

TEST_F(ProcessorTest, AutomationAndResetsDuringALongLoadNeverWaitAndTheLastValuesStay)
{
    // As the framework's wrapper delivers the host's changed parameters inside
    // every process call, also while a load keeps the render out: far more
    // writes than any queue of hand-overs holds, and a reset in every block.
    // None of it waits, and once the load lets go the engine holds the last
    // value delivered for every parameter.
    auto processor = makeLoaded();
    processor->prepareToPlay(44100.0, blockSize);
    processBlock(*processor, { { { 0x90, 60, 110 }, 0 } });
    std::vector<juce::RangedAudioParameter*> parameters;
    for (auto* parameter : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            parameters.push_back(ranged);
    // 93 parameters times 400 blocks gives the 37,200 writes noted below.
    ASSERT_EQ(parameters.size(), 93u);
    const auto valueFor = [](size_t parameter, int block) {
        // Spans 0 to 1 in steps of 0.01; for example parameter 0 in the last block, 399, gives 399
        // % 101 = 96, so 0.96.
        return static_cast<float>((parameter * 7 + static_cast<size_t>(block)) % 101) / 100.0f;
    };
    // Recorded so the check after the loop can show that no write while held posted a hand-over.
    const uint64_t posted = processor->engine.getControl().getHandOversPosted();
    constexpr int blocks = 400;  // 37,200 values
    {
        EngineHeldElsewhere hold(processor->engine);
        for (int block = 0; block < blocks; ++block)
        {
            for (size_t i = 0; i < parameters.size(); ++i)
                parameters[i]->setValue(valueFor(i, block));
            // A reset in every block, with none of them allowed to wait for the holder.
            processor->reset();
            // While the load holds the engine, every block is silent.
            EXPECT_EQ(processBlock(*processor), 0.0f);
        }
        EXPECT_EQ(processor->engine.getControl().getHandOversPosted(), posted);
    }
    // One block after the holder has gone brings the engine up to the last values.
    processBlock(*processor);
    const InstrumentSettings& settings = processor->engine.getSettings();
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const juce::String id = parameters[i]->getParameterID();
        // The expected value in the parameter's own range, converted from the last normalised
        // value written.
        const float expected = parameters[i]->convertFrom0to1(valueFor(i, blocks - 1));
        if (auto* own = dynamic_cast<CZOLParameter*>(parameters[i]))
        {
            float held = 0.0f;
            // The parameter's offset points at a float inside the settings; memcpy reads it
            // without type-punning the struct.
            std::memcpy(&held, reinterpret_cast<const uint8_t*>(&settings) + own->offset, sizeof held);
            EXPECT_EQ(held, expected) << id;
        }
        else if (auto* own = dynamic_cast<CZOLBoolParameter*>(parameters[i]))
        {
            int32_t held = 0;
            std::memcpy(&held, reinterpret_cast<const uint8_t*>(&settings) + own->offset, sizeof held);
            // Bool parameters are stored as a 32-bit int: 1 when the normalised value is 0.5 or
            // more, otherwise 0.
            EXPECT_EQ(held, expected >= 0.5f ? 1 : 0) << id;
        }
        else if (auto* group = dynamic_cast<CZOLGroupParameter*>(parameters[i]); group != nullptr
                 && group->groupIndex < processor->engine.getNumGroups()
                 && group->parameterCode == CZOLGroupParameter::attackCode)
        {
            EXPECT_EQ(processor->engine.getGroup(group->groupIndex)->settings.attackScale, expected) << id;
        }
    }
}

TEST_F(ProcessorTest, ALoadEndsWhileTheAudioThreadHoldsTheFrameworksCallbackLock)
{
    // The framework's wrapper holds its callback lock around every block: a
    // load keeps the render out through the engine's own state and never
    // takes that lock, so no block can wait for a load.
    auto processor = makeLoaded();
    processor->prepareToPlay(44100.0, blockSize);
    // Held on this thread for the whole test; a load that took this lock could not finish,
    // waitForLoads would time out, and the checks would fail.
    const juce::ScopedLock heldAsAroundABlock(processor->getCallbackLock());
    processor->setCurrentProgram(1);
    EXPECT_TRUE(processor->waitForLoads(10000));
    EXPECT_TRUE(processor->hasLoadSucceeded());
    EXPECT_EQ(processor->getCurrentIndex(), 1);
    // The load does not suspend processing to keep the render out.
    EXPECT_FALSE(processor->isSuspended());
}

TEST_F(ProcessorTest, AnOfflineBlockWaitsForAPendingLoadOrRestoreAndRendersIt)
{
    // A bounce right after the project opens: the first instrument's load and
    // a restore of another one are still pending when the first
    // non-realtime block comes, on the message thread or on a render thread
    // of the host's. Each block renders what was asked for; in real time the
    // same block would be silent.
    for (const bool onMessageThread : { true, false })
    {
        CZOL processor;
        processor.scanInstruments(writeDemo());
        // Non-realtime is set before prepare, while the scan's load is still pending.
        processor.setNonRealtime(true);
        processor.prepareToPlay(44100.0, blockSize);
        float heard = 0.0f;
        // A note in the first block, then eight more blocks; the loudest is kept.
        const auto render = [&] {
            heard = processBlock(processor, { { { 0x90, 60, 110 }, 0 } });
            for (int block = 0; block < 8; ++block)
                heard = juce::jmax(heard, processBlock(processor));
        };
        if (onMessageThread)
            render();
        else
            std::thread(render).join();
        EXPECT_GT(heard, 0.01f) << onMessageThread;
        EXPECT_EQ(processor.getCurrentIndex(), 0) << onMessageThread;

        // A restore of the other instrument with its gain at -60 dB: the next
        // block plays it at that level, not the first instrument's.
        juce::MemoryBlock chunk;
        processor.getStateInformation(chunk);
        const juce::String first = processor.getCurrentPath();
        const juce::String other = processor.getLibrary().getPath(1);
        juce::MemoryBlock restored;
        PluginStateChunk::appendPath(restored, other);
        // The chunk begins with the current path's UTF-8 bytes and terminator; everything after
        // them is kept unchanged behind the other path.
        const size_t pathBytes = static_cast<size_t>(first.toUTF8().sizeInBytes());
        restored.append(static_cast<const char*>(chunk.getData()) + pathBytes, chunk.getSize() - pathBytes);
        float gain = -60.0f;
        // The copied tail begins with the settings image, so the gain is written at its offset
        // within that tail.
        std::memcpy(static_cast<char*>(restored.getData()) + restored.getSize() - (chunk.getSize() - pathBytes)
                        + offsetof(InstrumentSettings, gain),
                    &gain, sizeof gain);
        processor.setStateInformation(restored.getData(), static_cast<int>(restored.getSize()));
        // This non-realtime block waits for the pending restore, so afterwards the other path and
        // its gain are in place.
        processBlock(processor, { { { 0x80, 60, 0 }, 0 } });
        EXPECT_EQ(processor.getCurrentPath(), other) << onMessageThread;
        EXPECT_EQ(processor.engine.getSettings().gain, -60.0f) << onMessageThread;
    }
}
