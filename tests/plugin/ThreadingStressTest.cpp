// The processor under load from other threads: a held note rendered while
// other threads write host parameters, save the state and apply it, at high
// rates; saves taken while key switches alternate; parameter changes
// delivered inside process calls on alternating threads. Nothing here
// measures time: the tests count silent blocks, blocks that differ from an
// undisturbed render, saved states that are not one moment and parameter
// writes that never reached the engine, and print what happened.
#include "control/EngineControl.h"
#include "ProcessorFixture.h"
#include "loading/PluginStateChunk.h"
#include "model/MGroup.h"
#include <cstdio>
#include <vector>

namespace
{
constexpr int numChannels = 32;
constexpr int blockSize = 256;
// The processors render as an offline host does: a streaming voice then has
// every block it plays filled before it plays it, so the output does not
// depend on the streaming thread's pace, only on what the other threads do.
constexpr int numBlocks = 160;

using Block = std::vector<float>;

// The main pair of one block, after the held pad was started in block 0.
Block renderBlock(CZOL& processor, int index)
{
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    if (index == 0)
    {
        const uint8_t padSwitch[3] = { 0x90, DemoInstrument::padSwitchNote, 100 };
        const uint8_t note[3] = { 0x90, 60, 100 };
        midi.addEvent(padSwitch, 3, 0);
        midi.addEvent(note, 3, 0);
    }
    processor.processBlock(buffer, midi);
    Block block(buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
    block.insert(block.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + blockSize);
    return block;
}

bool isSilent(const Block& block)
{
    for (float value : block)
        if (value != 0.0f)
            return false;
    return true;
}
} // namespace

class ThreadingStressTest : public ProcessorFixture
{
protected:
    std::vector<Block> renderAll(CZOL& processor)
    {
        std::vector<Block> blocks;
        for (int i = 0; i < numBlocks; ++i)
            blocks.push_back(renderBlock(processor, i));
        return blocks;
    }
};

TEST_F(ThreadingStressTest, HeldNoteNeverGoesSilentWhileOtherThreadsWriteSaveAndApply)
{
    // The undisturbed render.
    std::vector<Block> expected;
    {
        auto processor = makeLoaded();
        processor->setNonRealtime(true);
        processor->prepareToPlay(44100.0, blockSize);
        expected = renderAll(*processor);
    }
    ASSERT_FALSE(isSilent(expected[1]));

    auto processor = makeLoaded();
    processor->setNonRealtime(true);
    processor->prepareToPlay(44100.0, blockSize);
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    juce::String savedPath;
    juce::MemoryBlock savedBlock;
    ASSERT_TRUE(PluginStateChunk::split(saved.getData(), static_cast<int>(saved.getSize()), savedPath, savedBlock));

    // Parameters of effects the demo leaves off: written at full rate, they
    // change nothing that sounds.
    std::vector<juce::AudioProcessorParameter*> quiet;
    for (const char* id : { "406", "407", "408", "409", "410", "411", "412" })
    {
        quiet.push_back(parameterWithId(*processor, id));
        ASSERT_NE(quiet.back(), nullptr) << id;
    }

    std::atomic<bool> done { false };
    std::atomic<uint64_t> writes { 0 }, saves { 0 }, applies { 0 };
    std::vector<std::thread> others;
    others.emplace_back([&] {
        for (uint64_t n = 0; !done; ++n)
        {
            quiet[n % quiet.size()]->setValueNotifyingHost(static_cast<float>(n % 100) / 100.0f);
            ++writes;
        }
    });
    others.emplace_back([&] {
        while (!done)
        {
            juce::MemoryBlock state;
            processor->getStateInformation(state);
            ++saves;
        }
    });
    others.emplace_back([&] {
        // As the pool thread applies a restored state.
        while (!done)
        {
            PluginStateChunk::apply(savedBlock.getData(), savedBlock.getSize(), processor->engine);
            ++applies;
        }
    });
    // The writers run before the first block (a save and an apply wait for
    // a block to take what was handed over before them).
    while (writes == 0)
        std::this_thread::yield();

    int silent = 0;
    int differing = 0;
    for (int i = 0; i < numBlocks; ++i)
    {
        const Block block = renderBlock(*processor, i);
        if (isSilent(block))
            ++silent;
        if (block != expected[static_cast<size_t>(i)])
            ++differing;
    }
    done = true;
    for (auto& thread : others)
        thread.join();

    std::printf("[ stress   ] %d blocks: %d silent, %d differing; %llu parameter writes, %llu saves, %llu applies; "
                "%llu blocks kept out by another thread\n",
                numBlocks, silent, differing, static_cast<unsigned long long>(writes.load()),
                static_cast<unsigned long long>(saves.load()), static_cast<unsigned long long>(applies.load()),
                static_cast<unsigned long long>(processor->engine.getControl().getExcludedBlocks()));
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(differing, 0);
}

TEST_F(ThreadingStressTest, AudioThreadParameterWritesDuringStateSavesAllReachTheEngine)
{
    auto processor = makeLoaded();
    processor->prepareToPlay(44100.0, blockSize);
    renderBlock(*processor, 0);  // this thread is the audio thread from here on
    auto* feedback = parameterWithId(*processor, "406");
    auto* reverb = parameterWithId(*processor, "203");
    ASSERT_NE(feedback, nullptr);
    ASSERT_NE(reverb, nullptr);
    const auto& settings = processor->engine.getSettings();

    std::atomic<bool> done { false };
    std::atomic<uint64_t> saves { 0 };
    std::thread saver([&] {
        while (!done)
        {
            juce::MemoryBlock state;
            processor->getStateInformation(state);
            ++saves;
        }
    });
    while (saves == 0)
        std::this_thread::yield();

    constexpr int rounds = 400;
    int lost = 0;
    int keptForTheBlock = 0;
    for (int i = 1; i <= rounds; ++i)
    {
        const float value = static_cast<float>(i % 100) / 100.0f;  // "Delay Feedback" runs 0 to 1
        feedback->setValueNotifyingHost(value);
        reverb->setValueNotifyingHost((i % 2) != 0 ? 1.0f : 0.0f);
        // Handed over, not applied before the block (this thread renders).
        {
            EngineControl::Exclusive hold(processor->engine.getControl());
            if (settings.delayFeedback != value)
                ++keptForTheBlock;
        }
        renderBlock(*processor, i);
        EngineControl::Exclusive hold(processor->engine.getControl());
        if (settings.delayFeedback != value || settings.reverbEnabled != (i % 2))
            ++lost;
    }
    done = true;
    saver.join();
    std::printf("[ stress   ] %d rounds of two writes, %d kept for the next block, %d lost; %llu saves\n", rounds,
                keptForTheBlock, lost, static_cast<unsigned long long>(saves.load()));
    EXPECT_EQ(lost, 0);
}

namespace
{
// The key-switched groups a state block names active.
int activeSwitchedGroups(const juce::MemoryBlock& state)
{
    juce::String path;
    juce::MemoryBlock block;
    if (!PluginStateChunk::split(state.getData(), static_cast<int>(state.getSize()), path, block))
        return -1;
    StateImage image;
    if (!PluginStateChunk::readImage(block.getData(), block.getSize(), image) || image.groups.empty())
        return -1;
    int active = 0;
    for (const GroupSettings& group : image.groups)
        if (group.activation == 2 && group.active != 0)
            ++active;
    return active;
}

void switchTo(CZOL& processor, int note)
{
    juce::AudioBuffer<float> buffer(numChannels, 64);
    juce::MidiBuffer midi;
    const uint8_t on[3] = { 0x90, static_cast<uint8_t>(note), 100 };
    const uint8_t off[3] = { 0x80, static_cast<uint8_t>(note), 0 };
    midi.addEvent(on, 3, 0);
    midi.addEvent(off, 3, 1);
    processor.processBlock(buffer, midi);
}
} // namespace

TEST_F(ThreadingStressTest, EverySavedStateIsOneMomentWhileKeySwitchesAlternateEveryBlock)
{
    auto processor = makeLoaded();
    processor->prepareToPlay(44100.0, 64);
    switchTo(*processor, DemoInstrument::keysSwitchNote);

    constexpr uint64_t wantedSaves = 100000;
    std::atomic<bool> done { false };
    std::atomic<uint64_t> saves { 0 }, notOneMoment { 0 };
    juce::MemoryBlock kept;
    std::thread saver([&] {
        while (saves < wantedSaves)
        {
            juce::MemoryBlock state;
            processor->getStateInformation(state);
            if (activeSwitchedGroups(state) != 1)
                ++notOneMoment;
            if (++saves == wantedSaves / 2)
                kept = state;
        }
        done = true;
    });
    uint64_t blocks = 0;
    while (!done)
    {
        switchTo(*processor, (blocks % 2) == 0 ? DemoInstrument::padSwitchNote : DemoInstrument::keysSwitchNote);
        ++blocks;
    }
    saver.join();
    std::printf("[ stress   ] %llu saves over %llu blocks of alternating key switches: %llu not one moment\n",
                static_cast<unsigned long long>(saves.load()), static_cast<unsigned long long>(blocks),
                static_cast<unsigned long long>(notOneMoment.load()));
    EXPECT_EQ(notOneMoment, 0u);
    EXPECT_GT(blocks, 100u) << "the saves must meet many switches";

    // A restored chunk plays exactly one articulation.
    CZOL restored;
    ASSERT_TRUE(restored.waitForLoads(10000));
    restored.setStateInformation(kept.getData(), static_cast<int>(kept.getSize()));
    ASSERT_TRUE(restored.waitForLoads(10000));
    juce::MemoryBlock state;
    restored.getStateInformation(state);
    EXPECT_EQ(activeSwitchedGroups(state), 1);
    EngineControl::Exclusive look(restored.engine.getControl());
    int playing = 0;
    for (MGroup* group : restored.engine.getActiveGroups())
        playing += group != nullptr && group->settings.activation == 2 ? 1 : 0;
    EXPECT_EQ(playing, 1);
}

TEST_F(ThreadingStressTest, ChangesDeliveredInsideProcessCallsOnAlternatingThreadsReachTheirBlock)
{
    auto processor = makeLoaded();
    processor->prepareToPlay(44100.0, blockSize);
    auto* mix = parameterWithId(*processor, "407");
    auto* gain = parameterWithId(*processor, "0 100");
    ASSERT_NE(mix, nullptr);
    ASSERT_NE(gain, nullptr);
    const auto& settings = processor->engine.getSettings();

    // A process call as a host makes it: the change, then the block, on the
    // thread given; what the block rendered with is read on that thread
    // right after it.
    auto processCall = [&](int round, float& mixSeen, float& gainSeen) {
        const float value = static_cast<float>(round % 100) / 100.0f;
        mix->setValueNotifyingHost(value);
        gain->setValueNotifyingHost(value);
        juce::AudioBuffer<float> buffer(numChannels, blockSize);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        mixSeen = settings.delayMix;
        gainSeen = processor->engine.getGroup(0)->settings.gain;
    };

    // Another thread holds the engine's owner lock throughout (a long read):
    // a delivery or a block that waited for it would never end.
    std::atomic<bool> reading { false }, stopReading { false };
    std::thread reader([&] {
        processor->engine.getControl().read([&](const EngineSnapshot&, const MInstrument&) {
            reading = true;
            while (!stopReading)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    while (!reading)
        std::this_thread::yield();
    constexpr int rounds = 200;
    int missed = 0;
    for (int round = 1; round <= rounds; ++round)
    {
        float mixSeen = -1.0f, gainSeen = -1.0f;
        std::thread([&] { processCall(round, mixSeen, gainSeen); }).join();
        const float value = static_cast<float>(round % 100) / 100.0f;
        if (mixSeen != value || gainSeen != gain->convertFrom0to1(value))
            ++missed;
    }
    stopReading = true;
    reader.join();
    EXPECT_EQ(missed, 0);

    // During a load the blocks are silent and the changes wait; every one of
    // them reaches the engine after it, the last one written staying.
    {
        EngineHeldElsewhere load(processor->engine);
        for (int round = 1; round <= 20; ++round)
        {
            float mixSeen = -1.0f, gainSeen = -1.0f;
            std::thread([&] { processCall(round, mixSeen, gainSeen); }).join();
        }
    }
    float mixSeen = -1.0f, gainSeen = -1.0f;
    std::thread([&] {
        juce::AudioBuffer<float> buffer(numChannels, blockSize);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        mixSeen = settings.delayMix;
        gainSeen = processor->engine.getGroup(0)->settings.gain;
    }).join();
    EXPECT_FLOAT_EQ(mixSeen, 0.2f);
    EXPECT_FLOAT_EQ(gainSeen, gain->convertFrom0to1(0.2f));
    EXPECT_EQ(processor->engine.getControl().getHandOversApplied(), processor->engine.getControl().getHandOversPosted());
}
