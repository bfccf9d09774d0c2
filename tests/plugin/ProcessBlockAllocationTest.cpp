// The processor's audio thread allocates nothing: every global operator new
// and delete of this test program is counted while the calling thread has
// armed the count, and the processor plays the demo instrument with notes,
// controllers, bend and tempo changes, and takes every host parameter write as
// a host delivers it during processing, and echoes every block to an open,
// shown editor while the message thread hands the echo over; and the blocks
// a load keeps out, which hold back the events for after it.
#include "AllocationCounter.h"
#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace
{
class TempoHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature { 3, denominator });
        return info;
    }
    double bpm = 120.0;
    int denominator = 4;
};

// Every block's events, built before the count is armed (a host's list):
// notes, a controller, the wheel, key switches and a system-exclusive event.
std::vector<juce::MidiBuffer> hostBlocks()
{
    std::vector<juce::MidiBuffer> blocks(60);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        auto& midi = blocks[b];
        const int i = static_cast<int>(b);
        for (int n = 0; n < 5; ++n)
        {
            const int note = 30 + (i * 7 + n * 13) % 70;
            midi.addEvent(juce::MidiMessage::noteOn(1 + n % 2, note, static_cast<juce::uint8>(30 + (i + n) % 90)),
                          (i * 31 + n * 17) % 256);
            midi.addEvent(juce::MidiMessage::noteOff(1 + n % 2, 30 + ((i + 3) * 7 + n * 13) % 70), (n * 50) % 256);
        }
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1 + i % 12 * 6, i % 128), 3);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, (i * 997) % 16384), 7);
        if (i % 10 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 26, static_cast<juce::uint8>(100)), 0);
        if (i % 10 == 5)
            midi.addEvent(juce::MidiMessage::noteOn(1, 24, static_cast<juce::uint8>(100)), 0);
        const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
        midi.addEvent(sysex, sizeof sysex, 9);
    }
    return blocks;
}
} // namespace

using ProcessBlockAllocationTest = ProcessorFixture;

TEST_F(ProcessBlockAllocationTest, BlocksAndParameterWritesOnTheAudioThreadAllocateNothing)
{
    auto processor = makeLoaded();
    processor->prepareToPlay(44100.0, 256);
    TempoHead head;
    processor->setPlayHead(&head);
    juce::AudioBuffer<float> buffer(32, 256);

    auto blocks = hostBlocks();
    const auto& parameters = processor->getParameters();

    // One block first, so the processor knows its audio thread.
    {
        juce::MidiBuffer none;
        processor->processBlock(buffer, none);
    }

    AllocationCounter::reset();
    float loudest = 0.0f;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        head.bpm = b % 2 == 0 ? 120.0 : 93.0;
        head.denominator = b % 3 == 0 ? 8 : 4;
        {
            AllocationCounter scope;
            // Parameter changes arrive before the block, on the same thread.
            for (size_t p = b % 3; p < static_cast<size_t>(parameters.size()); p += 3)
                parameters[static_cast<int>(p)]->setValue(static_cast<float>((b * 7 + p) % 11) / 10.0f);
            processor->processBlock(buffer, blocks[b]);
        }
        loudest = juce::jmax(loudest, buffer.getMagnitude(0, 0, 256));
    }
    processor->setPlayHead(nullptr);
    EXPECT_GT(loudest, 0.0f);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(AllocationCounter::deallocations(), 0);
}

// While a load keeps the render out, every block empties the engine's queue
// into what the load holds back (a note start dropped): no more allocation
// than in a block that plays, nor in the blocks after the load.
TEST_F(ProcessBlockAllocationTest, BlocksDuringALoadHoldBackWithoutAllocating)
{
    auto processor = makeLoaded();
    processor->prepareToPlay(44100.0, 256);
    juce::AudioBuffer<float> buffer(32, 256);
    auto blocks = hostBlocks();
    auto after = hostBlocks();
    const auto& parameters = processor->getParameters();
    AllocationCounter::reset();
    {
        EngineHeldElsewhere load(processor->engine);
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            AllocationCounter scope;
            parameters[static_cast<int>(b % static_cast<size_t>(parameters.size()))]->setValue(0.5f);
            processor->processBlock(buffer, blocks[b]);
        }
        EXPECT_EQ(processor->engine.getNumPendingEvents(), 0u);
        EXPECT_GT(processor->engine.getNumHeldBackEvents(), 0);
    }
    float loudest = 0.0f;
    for (auto& midi : after)
    {
        {
            AllocationCounter scope;
            processor->processBlock(buffer, midi);
        }
        loudest = juce::jmax(loudest, buffer.getMagnitude(0, 0, 256));
    }
    EXPECT_GT(loudest, 0.0f);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(AllocationCounter::deallocations(), 0);
}

// The same blocks on an audio thread of their own, echoed to the processor's
// open and shown editor, while this (message) thread hands the echo over to
// the editor between and during the blocks, as it does in a host.
TEST_F(ProcessBlockAllocationTest, EchoToAnOpenShownEditorAllocatesNothing)
{
    auto processor = makeLoaded();
    processor->prepareToPlay(44100.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    editor->setVisible(true);
    auto* link = dynamic_cast<CEditorLink*>(editor.get());
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(processor->getRegisteredEditor(), link);
    ASSERT_TRUE(link->isShownForEcho());

    auto blocks = hostBlocks();
    AllocationCounter::reset();
    std::atomic<bool> done { false };
    std::thread audio([&]
                      {
                          juce::AudioBuffer<float> buffer(32, 256);
                          for (auto& midi : blocks)
                          {
                              {
                                  AllocationCounter scope;
                                  processor->processBlock(buffer, midi);
                              }
                              std::this_thread::sleep_for(std::chrono::milliseconds(3));
                          }
                          done = true;
                      });
    const bool finished = MessageLoop::runUntil([&] { return done.load(); }, 30000);
    audio.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(AllocationCounter::deallocations(), 0);

    // The echo did travel: the message thread hands everything over, and the
    // keys the last block left down are lit.
    EXPECT_TRUE(MessageLoop::runUntil([&] { return processor->getEchoesWaiting() == 0; }, 2000));
    EXPECT_TRUE(link->getKeyboardState().isNoteOnForChannels(0xFFFF, 24));
    editor.reset();
    EXPECT_EQ(processor->getRegisteredEditor(), nullptr);
}
