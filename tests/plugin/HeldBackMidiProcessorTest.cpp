// The processor during a program change whose load takes its time: what the
// host sends meanwhile (the pedal, controllers, note ends) reaches the
// instrument that plays after it, the new one or, when the load fails, the
// old one with its held notes; a note struck meanwhile is not kept.
#include "MessageLoop.h"
#include "MInstrument.h"
#include "ProcessorFixture.h"
#include "voices/MVoice.h"
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSize = 256;

// Its loads stop at their first zone until opened, then go on or fail.
class GatedProcessor : public CZOL
{
public:
    bool loadProgress(float fraction, const std::string& group, const std::string& sample) override
    {
        if (gated)
        {
            reached = true;
            while (!open)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fail)
                return false;
        }
        return CZOL::loadProgress(fraction, group, sample);
    }

    std::atomic<bool> gated { false };
    std::atomic<bool> reached { false };
    std::atomic<bool> open { false };
    std::atomic<bool> fail { false };
};

float block(CZOL& processor, const juce::MidiBuffer& events = {})
{
    juce::AudioBuffer<float> buffer(32, blockSize);
    buffer.clear();
    juce::MidiBuffer midi(events);
    processor.processBlock(buffer, midi);
    return buffer.getMagnitude(0, 0, blockSize);
}

juce::MidiBuffer midiOf(std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& m : messages)
        midi.addEvent(m, position++ * 7);
    return midi;
}

// The engine's voices on note that sound on (not releasing); on the audio
// thread between its blocks.
int sounding(const MInstrument& engine, int note)
{
    int n = 0;
    for (int v = 0; v < engine.getNumVoices(); ++v)
        n += engine.getVoice(v)->isPlaying() && !engine.getVoice(v)->isReleasing()
                     && engine.getVoice(v)->getNote() == note
                 ? 1
                 : 0;
    return n;
}
} // namespace

class HeldBackMidiProcessorTest : public ProcessorFixture
{
protected:
    std::unique_ptr<GatedProcessor> makeGated()
    {
        MessageLoop::makeThisTheMessageThread();
        auto processor = std::make_unique<GatedProcessor>();
        processor->scanInstruments(writeDemo());
        EXPECT_TRUE(processor->waitForLoads(10000));
        EXPECT_TRUE(processor->hasLoadSucceeded());
        processor->prepareToPlay(44100.0, blockSize);
        return processor;
    }

    // Asks for program 1 and returns once its load waits at the gate.
    static void changeProgram(GatedProcessor& processor, bool fail)
    {
        processor.fail = fail;
        processor.gated = true;
        processor.setCurrentProgram(1);
        ASSERT_TRUE(MessageLoop::runUntil([&] { return processor.reached.load(); }, 10000));
        ASSERT_TRUE(processor.isEngineLoading());
    }

    static void endLoad(GatedProcessor& processor)
    {
        processor.open = true;
        EXPECT_TRUE(MessageLoop::runUntil([&] { return processor.waitForLoads(10); }, 10000));
        MessageLoop::drain();
        processor.gated = false;
    }
};

TEST_F(HeldBackMidiProcessorTest, APedalHeldThroughAProgramChangeSustainsTheNotesAfterIt)
{
    for (const bool fail : { false, true })
    {
        SCOPED_TRACE(fail ? "the load fails" : "the load succeeds");
        auto processor = makeGated();
        MInstrument& engine = processor->engine;
        block(*processor, midiOf({ juce::MidiMessage::controllerEvent(1, 1, 50) }));
        changeProgram(*processor, fail);
        // The pedal goes down as the program changes; a note struck during
        // the load is not kept for after it.
        EXPECT_EQ(block(*processor, midiOf({ juce::MidiMessage::controllerEvent(1, 64, 127),
                                             juce::MidiMessage::noteOn(1, 72, static_cast<juce::uint8>(100)) })),
                  0.0f);
        EXPECT_EQ(block(*processor), 0.0f);
        endLoad(*processor);
        EXPECT_EQ(processor->hasLoadSucceeded(), !fail);
        EXPECT_EQ(processor->getCurrentIndex(), fail ? 0 : 1);

        EXPECT_TRUE(engine.isSustainOn());
        EXPECT_EQ(engine.getControllerValue(1), fail ? 50 : 0) << "a whole load resets what came before it";
        EXPECT_EQ(sounding(engine, 72), 0);
        // Short notes after the load sound on together until the pedal goes up.
        block(*processor, midiOf({ juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)) }));
        block(*processor, midiOf({ juce::MidiMessage::noteOff(1, 60), juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(100)) }));
        block(*processor, midiOf({ juce::MidiMessage::noteOff(1, 64) }));
        float quietest = 1.0f;
        for (int b = 0; b < 25; ++b)  // 0.15 s
            quietest = juce::jmin(quietest, block(*processor));
        EXPECT_GT(quietest, 0.0f);
        EXPECT_GT(sounding(engine, 60), 0);
        EXPECT_GT(sounding(engine, 64), 0);
        block(*processor, midiOf({ juce::MidiMessage::controllerEvent(1, 64, 0) }));
        EXPECT_EQ(sounding(engine, 60) + sounding(engine, 64), 0);
    }
}

TEST_F(HeldBackMidiProcessorTest, ANoteEndAfterTenThousandControllerEventsInALongFailedLoadEndsTheNote)
{
    auto processor = makeGated();
    MInstrument& engine = processor->engine;
    block(*processor, midiOf({ juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)),
                               juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(100)) }));
    ASSERT_GT(sounding(engine, 60), 0);
    changeProgram(*processor, true);
    // One controller or wheel event per block, as a streaming controller
    // sends them, for far more blocks than the engine's queue holds events;
    // note 60 ends after 10,000 of them.
    for (int b = 0; b < 11000; ++b)
    {
        juce::MidiBuffer midi;
        midi.addEvent(b % 2 == 0 ? juce::MidiMessage::controllerEvent(1, 1, b % 128)
                                 : juce::MidiMessage::pitchWheel(1, (b * 37) % 16384),
                      b % blockSize);
        if (b == 10000)
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
        block(*processor, midi);
    }
    endLoad(*processor);
    EXPECT_FALSE(processor->hasLoadSucceeded());
    EXPECT_EQ(sounding(engine, 60), 0);
    EXPECT_GT(sounding(engine, 67), 0);
    EXPECT_EQ(engine.getControllerValue(1), 10998 % 128);
}
