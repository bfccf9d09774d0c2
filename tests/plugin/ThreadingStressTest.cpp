// The processor under load from other threads: a held note rendered while
// other threads write host parameters, save the state and apply it, at high
// rates. Nothing here measures time: the tests count silent blocks, blocks
// that differ from an undisturbed render and parameter writes that never
// reached the engine, and print what happened.
#include "ProcessorFixture.h"
#include "loading/PluginStateChunk.h"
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
    // The other threads are running before the first block.
    while (writes == 0 || saves == 0 || applies == 0)
        std::this_thread::yield();

    processor->engine.resetRenderWaitStatistics();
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
                "%llu blocks waited for a writer, the longest %.3f ms\n",
                numBlocks, silent, differing, static_cast<unsigned long long>(writes.load()),
                static_cast<unsigned long long>(saves.load()), static_cast<unsigned long long>(applies.load()),
                static_cast<unsigned long long>(processor->engine.getRenderWaitCount()),
                static_cast<double>(processor->engine.getWorstRenderWaitNs()) / 1.0e6);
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
        // A saver that takes the guard applies kept values too: look under it.
        {
            std::lock_guard<PlatformMutex> hold(processor->engine.getRenderLock());
            if (settings.delayFeedback != value)
                ++keptForTheBlock;
        }
        renderBlock(*processor, i);
        std::lock_guard<PlatformMutex> hold(processor->engine.getRenderLock());
        if (settings.delayFeedback != value || settings.reverbEnabled != (i % 2))
            ++lost;
    }
    done = true;
    saver.join();
    std::printf("[ stress   ] %d rounds of two writes, %d kept for the next block, %d lost; %llu saves\n", rounds,
                keptForTheBlock, lost, static_cast<unsigned long long>(saves.load()));
    EXPECT_EQ(lost, 0);
}
