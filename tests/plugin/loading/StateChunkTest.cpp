// The saved state in-process: the chunk's layout byte for byte, what a
// restore takes back and what it leaves to the instrument file, restores into
// an instrument whose groups changed, the chunk handed back while a restore
// is pending or failed, and hostile chunks.
#include "control/EngineControl.h"
#include "files/InstrumentFileReader.h"
#include "InstrumentWriter.h"
#include "model/MGroup.h"
#include "MessageLoop.h"
#include "loading/PluginStateChunk.h"
#include "ProcessorFixture.h"
#include <sys/stat.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes toBytes(const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const uint8_t*>(block.getData());
    return Bytes(p, p + block.getSize());
}

Bytes stateOf(CZOL& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return toBytes(block);
}

void restore(CZOL& processor, const Bytes& chunk)
{
    processor.setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
}

template <typename T>
Bytes recordBytes(const T& record)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof(T));
}

int32_t int32At(const Bytes& bytes, size_t offset)
{
    int32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void putInt32(Bytes& bytes, size_t offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

void putFloat(Bytes& bytes, size_t offset, float value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

size_t pathLength(const Bytes& chunk)
{
    return static_cast<size_t>(std::find(chunk.begin(), chunk.end(), 0) - chunk.begin());
}

// Word offsets of the float fields of the settings record.
bool isFloatWord(size_t offset)
{
    static const size_t floats[] = { 44, 48, 52, 68, 72, 76, 96, 112, 116, 120, 140, 148,
                                     152, 160, 164, 168, 176, 180, 184, 188 };
    return std::find(std::begin(floats), std::end(floats), offset) != std::end(floats);
}

// The words a restore takes back.
bool isPlayingWord(size_t offset)
{
    return (offset >= 32 && offset < 76) || (offset >= 80 && offset < 88) || (offset >= 92 && offset < 100)
           || (offset >= 108 && offset < 192);
}

// Changes every word of a settings record at offset base: ints and the colour
// by one, floats by a quarter, reserved words to a pattern. Values stay
// within what the controls can set (the velocity decibels go down, floats
// above one half down), so a restore takes them back as they are.
void mutateSettings(Bytes& chunk, size_t base)
{
    for (size_t word = 0; word < 592; word += 4)
    {
        if (isFloatWord(word))
        {
            float value;
            std::memcpy(&value, chunk.data() + base + word, 4);
            putFloat(chunk, base + word, value > 0.5f ? value - 0.25f : value + 0.25f);
        }
        else if (word == 88 || word >= 192)
            putInt32(chunk, base + word, 0x5A5A5A5A);
        else if (word == 80 || word == 84)
            putInt32(chunk, base + word, int32At(chunk, base + word) - 1);
        else
            putInt32(chunk, base + word, int32At(chunk, base + word) + 1);
    }
}
}

class StateChunkTest : public ProcessorFixture
{
};

TEST_F(StateChunkTest, GoldenLayoutWithThreeGroupsAndTheSecondSelected)
{
    CZOL processor;
    auto& engine = processor.engine;
    {
        EngineControl::Exclusive hold(engine.getControl());
        auto& s = engine.getSettings();
        s.gain = -6.5f;
        s.pan = 0.25f;
        s.reverbSend = 0.125f;
        s.colour = 0xFF102030u;
        s.reserved192[7] = 0x42;
        engine.deleteGroups();
        for (int i = 0; i < 3; ++i)
        {
            MGroup* group = engine.createGroup("G" + std::to_string(i));
            group->settings.gain = -3.0f * static_cast<float>(i);
            group->settings.keyLow = 10 + i;
            group->settings.reserved96[100] = static_cast<uint8_t>(0xA0 + i);
        }
        engine.selectGroup(1);
    }

    const Bytes chunk = stateOf(processor);
    // No instrument loaded: the path is empty.
    ASSERT_EQ(chunk.size(), 1u + 592u + 4u + 4u + 3u * 580u);
    EXPECT_EQ(chunk[0], 0);
    EXPECT_EQ(Bytes(chunk.begin() + 1, chunk.begin() + 593), recordBytes(engine.getSettings()));
    EXPECT_EQ(int32At(chunk, 593), 3);
    EXPECT_EQ(int32At(chunk, 597), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Bytes(chunk.begin() + 601 + i * 580, chunk.begin() + 601 + (i + 1) * 580),
                  recordBytes(engine.getGroup(i)->settings));

    // No current group: -1.
    engine.selectGroup(-1);
    EXPECT_EQ(int32At(stateOf(processor), 597), -1);
}

TEST_F(StateChunkTest, LoadedInstrumentChunkStartsWithItsPath)
{
    auto processor = makeLoaded();
    const Bytes chunk = stateOf(*processor);
    const std::string path = processor->getCurrentPath().toStdString();
    const size_t groups = static_cast<size_t>(processor->engine.getNumGroups());
    ASSERT_EQ(chunk.size(), path.size() + 601 + 580 * groups);
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + static_cast<long>(path.size())), path);
    EXPECT_EQ(chunk[path.size()], 0);
    EXPECT_EQ(int32At(chunk, path.size() + 593), static_cast<int32_t>(groups));
}

TEST_F(StateChunkTest, LongPathIsCutToWholeCharacters)
{
    // 2000 two-byte characters: 4000 bytes fit, then a three-byte character
    // that would cross 4095 is left out whole.
    juce::String path = "/";
    for (int i = 0; i < 2046; ++i)
        path += juce::String::charToString(static_cast<juce::juce_wchar>(0x00E9));
    path += juce::String::charToString(static_cast<juce::juce_wchar>(0x20AC));
    juce::MemoryBlock block;
    PluginStateChunk::appendPath(block, path);
    const Bytes bytes = toBytes(block);
    ASSERT_EQ(bytes.size(), 1u + 2046u * 2u + 1u);
    EXPECT_EQ(bytes.back(), 0);
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<int>(bytes.size() - 1)));

    juce::MemoryBlock empty;
    PluginStateChunk::appendPath(empty, {});
    EXPECT_EQ(toBytes(empty), Bytes { 0 });
}

TEST_F(StateChunkTest, RestoreIntoTheSameInstrumentTakesBackOnlyWhatItShould)
{
    auto processor = makeLoaded();
    auto& engine = processor->engine;
    ASSERT_EQ(engine.getNumGroups(), 2);
    const Bytes original = stateOf(*processor);
    const size_t base = pathLength(original) + 1;
    const Bytes fileSettings = recordBytes(engine.getSettings());
    const int selectedBefore = engine.getCurrentGroupIndex();

    Bytes mutated = original;
    mutateSettings(mutated, base);
    // Groups: new gains and ranges, the first one inactive, the second active.
    for (int i = 0; i < 2; ++i)
    {
        const size_t group = base + 600 + static_cast<size_t>(i) * 580;
        putFloat(mutated, group + 72, -7.0f - static_cast<float>(i));
        putInt32(mutated, group + 48, 30 + i);
        putInt32(mutated, group + 88, i == 0 ? 0 : 1);
        mutated[group + 300] = static_cast<uint8_t>(0xC0 + i);
    }
    const int32_t selected = selectedBefore == 1 ? 0 : 1;
    putInt32(mutated, base + 596, selected);

    restore(*processor, mutated);
    ASSERT_TRUE(processor->waitForLoads(10000));

    // Same instrument: not loaded again, so every non-playing byte is still
    // the file's, and every playing word is the chunk's.
    const Bytes now = recordBytes(engine.getSettings());
    for (size_t word = 0; word < 592; word += 4)
    {
        const Bytes& expected = isPlayingWord(word) ? mutated : original;
        EXPECT_EQ(std::memcmp(now.data() + word, expected.data() + base + word, 4), 0) << "word " << word;
        if (!isPlayingWord(word))
        {
            EXPECT_EQ(std::memcmp(now.data() + word, fileSettings.data() + word, 4), 0) << "word " << word;
        }
    }
    for (int i = 0; i < 2; ++i)
    {
        const size_t group = base + 600 + static_cast<size_t>(i) * 580;
        EXPECT_EQ(recordBytes(engine.getGroup(i)->settings), Bytes(mutated.begin() + static_cast<long>(group),
                                                                     mutated.begin() + static_cast<long>(group + 580)));
    }
    ASSERT_EQ(engine.getActiveGroups().size(), 1u);
    EXPECT_EQ(engine.getActiveGroups()[0], engine.getGroup(1));
    EXPECT_EQ(engine.getCurrentGroupIndex(), selected);

    // Saved again, it gives what was restored (non-playing fields as the
    // file has them).
    Bytes expectedChunk = mutated;
    for (size_t word = 0; word < 592; word += 4)
        if (!isPlayingWord(word))
            std::memcpy(expectedChunk.data() + base + word, original.data() + base + word, 4);
    EXPECT_EQ(stateOf(*processor), expectedChunk);
}

TEST_F(StateChunkTest, GroupCountOffByOneRestoresThePlayingSettingsOnly)
{
    auto processor = makeLoaded();
    auto& engine = processor->engine;
    const Bytes original = stateOf(*processor);
    const size_t base = pathLength(original) + 1;
    const Bytes groupsBefore[2] = { recordBytes(engine.getGroup(0)->settings),
                                    recordBytes(engine.getGroup(1)->settings) };
    const int selectedBefore = engine.getCurrentGroupIndex();
    const size_t activeBefore = engine.getActiveGroups().size();

    for (int delta : { -1, 1 })
    {
        SCOPED_TRACE(delta);
        Bytes chunk = original;
        if (delta > 0)
            chunk.insert(chunk.end(), 580, 0);
        else
            chunk.resize(chunk.size() - 580);
        putInt32(chunk, base + 592, 2 + delta);
        putFloat(chunk, base + 48, -12.0f - static_cast<float>(delta));
        for (size_t i = base + 600; i < chunk.size(); ++i)
            chunk[i] = 0x11;
        putInt32(chunk, base + 596, 0);

        restore(*processor, chunk);
        ASSERT_TRUE(processor->waitForLoads(10000));
        EXPECT_FLOAT_EQ(engine.getSettings().gain, -12.0f - static_cast<float>(delta));
        EXPECT_EQ(recordBytes(engine.getGroup(0)->settings), groupsBefore[0]);
        EXPECT_EQ(recordBytes(engine.getGroup(1)->settings), groupsBefore[1]);
        EXPECT_EQ(engine.getCurrentGroupIndex(), selectedBefore);
        EXPECT_EQ(engine.getActiveGroups().size(), activeBefore);
    }
}

TEST_F(StateChunkTest, PendingRestoreIsHandedBackUntilApplied)
{
    auto processor = makeLoaded();
    const juce::String firstPath = processor->getCurrentPath();
    const juce::String otherPath = processor->getLibrary().getPath(1);
    ASSERT_TRUE(otherPath.isNotEmpty());
    ASSERT_NE(otherPath, firstPath);

    // A chunk for the other instrument, with a gain of its own.
    Bytes chunk = stateOf(*processor);
    const size_t oldBase = pathLength(chunk) + 1;
    Bytes block(chunk.begin() + static_cast<long>(oldBase), chunk.end());
    putFloat(block, 48, -21.0f);
    const std::string other = otherPath.toStdString();
    Bytes restoreChunk(other.begin(), other.end());
    restoreChunk.push_back(0);
    restoreChunk.insert(restoreChunk.end(), block.begin(), block.end());

    restore(*processor, restoreChunk);
    EXPECT_EQ(stateOf(*processor), restoreChunk);
    ASSERT_TRUE(processor->waitForLoads(10000));
    ASSERT_TRUE(processor->hasLoadSucceeded());
    EXPECT_EQ(processor->getCurrentPath(), otherPath);
    EXPECT_EQ(processor->getCurrentIndex(), 1);
    EXPECT_FLOAT_EQ(processor->engine.getSettings().gain, -21.0f);
    // Applied: now the engine's own state is saved.
    const Bytes after = stateOf(*processor);
    EXPECT_EQ(std::string(after.begin(), after.begin() + static_cast<long>(other.size())), other);
    processor->engine.getSettings().reverbSend = 0.5f;
    EXPECT_NE(stateOf(*processor), after);
}

TEST_F(StateChunkTest, FailedRestoreKeepsTheProjectsChunkUntilTheUserLoadsAnother)
{
    auto processor = makeLoaded();
    const juce::String loaded = processor->getCurrentPath();
    const std::string missing = home.path() + "/gone/Missing.vrx";
    Bytes chunk(missing.begin(), missing.end());
    chunk.push_back(0);
    const Bytes block = [&] {
        const Bytes own = stateOf(*processor);
        return Bytes(own.begin() + static_cast<long>(pathLength(own) + 1), own.end());
    }();
    chunk.insert(chunk.end(), block.begin(), block.end());

    restore(*processor, chunk);
    ASSERT_TRUE(processor->waitForLoads(10000));
    EXPECT_FALSE(processor->hasLoadSucceeded());
    EXPECT_EQ(processor->getCurrentPath(), loaded);
    EXPECT_EQ(stateOf(*processor), chunk);

    // The same chunk again loads it again (its file may be back by now);
    // failing again, it is still handed back. (That it starts a load at all
    // is the loader's test: a missing file fails at once, so whether the load
    // is still running here depends on the machine.)
    restore(*processor, chunk);
    EXPECT_EQ(stateOf(*processor), chunk);
    ASSERT_TRUE(processor->waitForLoads(10000));
    EXPECT_FALSE(processor->hasLoadSucceeded());
    EXPECT_EQ(processor->getCurrentPath(), loaded);
    EXPECT_EQ(stateOf(*processor), chunk);

    // A request of the user replaces it.
    processor->loadInstrument(1, {}, {}, false);
    ASSERT_TRUE(processor->waitForLoads(10000));
    const Bytes now = stateOf(*processor);
    EXPECT_NE(now, chunk);
    const std::string current = processor->getCurrentPath().toStdString();
    EXPECT_EQ(std::string(now.begin(), now.begin() + static_cast<long>(current.size())), current);
}

TEST_F(StateChunkTest, RestoreOfAFailingInstrumentLeavesTheCurrentOnePlaying)
{
    // A restore naming an instrument whose load fails: its zones would take
    // the zone maps beyond their bound, it is not an instrument file, or it
    // is cut short. The instrument playing before plays on, its held note
    // included, and new notes sound; the restore counts as not applied (the
    // host gets its chunk back) and the current instrument stays the one the
    // processor had.
    InstrumentWriter::Instrument wide;
    wide.settings.polyphony = wide.settings.storedPolyphony = 4;
    wide.settings.diskStreaming = wide.settings.storedDiskStreaming = 0;
    InstrumentWriter::Sample one;
    one.data = { 0.5f };
    wide.samples["s"] = one;
    ZoneSettings everywhere = InstrumentWriter::loopedZoneSettings(60, 1, 0);
    wide.groups.resize(1);
    const auto tooMany = static_cast<size_t>(InstrumentFileReader::maxCellSlots / (128 * 128) + 8);
    wide.groups[0].zones.assign(tooMany, InstrumentWriter::Zone { "s", everywhere });
    const std::string widePath = home.path() + "/failing/Wide.vrx";
    ASSERT_TRUE(InstrumentWriter::write(widePath, wide, true));
    auto demo = InstrumentWriter::toBytes(DemoInstrument::make(true), true);
    demo[0] = 'X';
    const std::string foreignPath = home.write("failing/Foreign.vrx", demo.data(), demo.size());
    demo[0] = 'V';
    const std::string cutPath = home.write("failing/Cut.vrx", demo.data(), demo.size() / 2);

    constexpr int blockSize = 256;
    const auto play = [](CZOL& processor, std::initializer_list<juce::MidiMessage> events) {
        juce::AudioBuffer<float> buffer(32, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        for (const auto& event : events)
            midi.addEvent(event, 0);
        processor.processBlock(buffer, midi);
        return buffer.getMagnitude(0, 0, blockSize) + buffer.getMagnitude(1, 0, blockSize);
    };
    for (const std::string& failing : { widePath, foreignPath, cutPath })
    {
        SCOPED_TRACE(failing);
        auto processor = makeLoaded();
        const juce::String loaded = processor->getCurrentPath();
        const int groups = processor->engine.getNumGroups();
        processor->prepareToPlay(44100.0, blockSize);
        // The pad (its key switch, then a held note): it sounds until released.
        play(*processor, { juce::MidiMessage::noteOn(1, DemoInstrument::padSwitchNote, static_cast<juce::uint8>(100)),
                           juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)) });
        for (int block = 0; block < 8; ++block)
            play(*processor, {});
        ASSERT_GT(play(*processor, {}), 0.01f);

        Bytes chunk(failing.begin(), failing.end());
        chunk.push_back(0);
        const Bytes own = stateOf(*processor);
        chunk.insert(chunk.end(), own.begin() + static_cast<long>(pathLength(own) + 1), own.end());
        restore(*processor, chunk);
        ASSERT_TRUE(processor->waitForLoads(30000));
        EXPECT_FALSE(processor->hasLoadSucceeded());
        EXPECT_EQ(processor->getCurrentPath(), loaded);
        EXPECT_EQ(stateOf(*processor), chunk);
        EXPECT_EQ(processor->engine.getNumGroups(), groups);

        // The held note goes on.
        for (int block = 0; block < 4; ++block)
            EXPECT_GT(play(*processor, {}), 0.01f) << block;
        // Once every voice is silent, a new note sounds.
        float left = play(*processor, { juce::MidiMessage::allSoundOff(1) });
        for (int block = 0; block < 400 && left > 0.0f; ++block)
            left = play(*processor, {});
        ASSERT_EQ(left, 0.0f);
        float heard = play(*processor, { juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(100)) });
        for (int block = 0; block < 8; ++block)
            heard = juce::jmax(heard, play(*processor, {}));
        EXPECT_GT(heard, 0.01f);
        EXPECT_EQ(stateOf(*processor), chunk);
    }
}

TEST_F(StateChunkTest, PathOnlyChunkLoadsAndAppliesNothing)
{
    auto processor = makeLoaded();
    const juce::String otherPath = processor->getLibrary().getPath(1);
    const std::string other = otherPath.toStdString();
    Bytes chunk(other.begin(), other.end());
    chunk.push_back(0);
    restore(*processor, chunk);
    ASSERT_TRUE(processor->waitForLoads(10000));
    ASSERT_EQ(processor->getCurrentPath(), otherPath);
    MInstrument reference;
    ASSERT_TRUE(InstrumentFileReader::load(reference, other));
    EXPECT_EQ(recordBytes(processor->engine.getSettings()), recordBytes(reference.getSettings()));
    // Not pending any more: the engine's state is saved.
    EXPECT_GT(stateOf(*processor).size(), chunk.size());

    // Naming the loaded instrument again leaves nothing pending either.
    restore(*processor, chunk);
    EXPECT_GT(stateOf(*processor).size(), chunk.size());
}

TEST_F(StateChunkTest, SaveDuringALoadAskedForOnAHostThreadNamesTheRequestedInstrument)
{
    // Hosts change programs on threads of their own; the request is then
    // made on the message thread a little later. A save while that load runs
    // names the instrument being loaded, never the one before it.
    auto processor = makeLoaded();
    const juce::String second = processor->getLibrary().getPath(1);
    ASSERT_NE(second, processor->getCurrentPath());
    const std::string expected = second.toStdString();
    Bytes during;
    {
        EngineHeldElsewhere busy(processor->engine);  // the load cannot finish
        std::thread host([&] { processor->setCurrentProgram(1); });
        host.join();
        ASSERT_TRUE(MessageLoop::runUntil([&] { return processor->isLoading(); }));
        during = stateOf(*processor);  // returns at once: never waits for the load
    }
    Bytes pathOnly(expected.begin(), expected.end());
    pathOnly.push_back(0);
    EXPECT_EQ(during, pathOnly);
    ASSERT_TRUE(processor->waitForLoads(10000));
    EXPECT_EQ(processor->getCurrentPath(), second);
}

TEST_F(StateChunkTest, ChunkWithoutInstrumentRestoresNothing)
{
    auto processor = makeLoaded();
    const Bytes before = stateOf(*processor);
    // As a processor that never loaded writes it: an empty path, then a block.
    Bytes chunk(before.begin() + static_cast<long>(pathLength(before)), before.end());
    ASSERT_EQ(chunk[0], 0);
    putFloat(chunk, 1 + 48, -30.0f);
    restore(*processor, chunk);
    ASSERT_TRUE(processor->waitForLoads(10000));
    EXPECT_EQ(stateOf(*processor), before);
}

TEST_F(StateChunkTest, MalformedChunksAreRefusedWithoutTouchingTheEngine)
{
    auto processor = makeLoaded();
    auto& engine = processor->engine;
    const Bytes good = stateOf(*processor);
    const size_t base = pathLength(good) + 1;
    const Bytes settingsBefore = recordBytes(engine.getSettings());

    // Splitting: null, empty, negative sizes and no 0 byte give nothing.
    juce::String path;
    juce::MemoryBlock block;
    EXPECT_FALSE(PluginStateChunk::split(nullptr, 10, path, block));
    EXPECT_FALSE(PluginStateChunk::split(good.data(), 0, path, block));
    EXPECT_FALSE(PluginStateChunk::split(good.data(), -1, path, block));
    const Bytes noZero(700, 'a');
    EXPECT_FALSE(PluginStateChunk::split(noZero.data(), static_cast<int>(noZero.size()), path, block));
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(block.getSize(), 0u);
    // Bytes that are not UTF-8 still decode, from the bytes before the 0 only.
    const Bytes odd = { 'a', 0xC3, 0, 0xE9, 0xFF };
    ASSERT_TRUE(PluginStateChunk::split(odd.data(), static_cast<int>(odd.size()), path, block));
    EXPECT_EQ(block.getSize(), 2u);

    processor->setStateInformation(nullptr, 5);
    processor->setStateInformation(good.data(), 0);
    processor->setStateInformation(good.data(), -1);
    processor->setStateInformation(noZero.data(), static_cast<int>(noZero.size()));
    ASSERT_TRUE(processor->waitForLoads(10000));
    EXPECT_EQ(stateOf(*processor), good);

    // State blocks applied directly to the engine.
    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> mutate;
        PluginStateChunk::Applied expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        { "599 bytes", [](Bytes& b) { b.resize(599); }, PluginStateChunk::Applied::nothing },
        { "empty", [](Bytes& b) { b.clear(); }, PluginStateChunk::Applied::nothing },
        { "huge count", [](Bytes& b) { putInt32(b, 592, std::numeric_limits<int32_t>::max()); },
          PluginStateChunk::Applied::playingSettings },
        { "negative count", [](Bytes& b) { putInt32(b, 592, -1); }, PluginStateChunk::Applied::playingSettings },
        { "most negative count", [](Bytes& b) { putInt32(b, 592, std::numeric_limits<int32_t>::min()); },
          PluginStateChunk::Applied::playingSettings },
        { "one record short", [](Bytes& b) { b.resize(b.size() - 1); }, PluginStateChunk::Applied::playingSettings },
        { "NaN gain", [nan](Bytes& b) { putFloat(b, 48, nan); }, PluginStateChunk::Applied::nothing },
        { "NaN reverb mix", [nan](Bytes& b) { putFloat(b, 188, nan); }, PluginStateChunk::Applied::nothing },
        { "infinite glide", [inf](Bytes& b) { putFloat(b, 44, inf); }, PluginStateChunk::Applied::nothing },
        { "infinite cutoff", [inf](Bytes& b) { putFloat(b, 96, -inf); }, PluginStateChunk::Applied::nothing },
    };
    const Bytes goodBlock(good.begin() + static_cast<long>(base), good.end());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes b = goodBlock;
        putFloat(b, 52, 0.75f); // a pan that shows whether the playing settings came back
        c.mutate(b);
        const auto applied = PluginStateChunk::apply(b.data(), b.size(), engine);
        EXPECT_EQ(applied, c.expected);
        if (c.expected == PluginStateChunk::Applied::nothing)
        {
            EXPECT_EQ(recordBytes(engine.getSettings()), settingsBefore);
        }
        else
        {
            EXPECT_FLOAT_EQ(engine.getSettings().pan, 0.75f);
        }
        std::memcpy(&engine.getSettings(), settingsBefore.data(), settingsBefore.size());
    }

    // A selection outside the list leaves no current group; the records are
    // still taken back.
    for (int32_t selection : { 2, -5, std::numeric_limits<int32_t>::max() })
    {
        Bytes b = goodBlock;
        putInt32(b, 596, selection);
        EXPECT_EQ(PluginStateChunk::apply(b.data(), b.size(), engine), PluginStateChunk::Applied::everything);
        EXPECT_EQ(engine.getCurrentGroup(), nullptr);
        EXPECT_EQ(engine.getCurrentGroupIndex(), -1);
    }
    EXPECT_EQ(PluginStateChunk::apply(nullptr, 1000, engine), PluginStateChunk::Applied::nothing);
}

TEST_F(StateChunkTest, BlockSizeIsComputedWithoutOverflow)
{
    EXPECT_EQ(PluginStateChunk::blockSizeFor(0), 600);
    EXPECT_EQ(PluginStateChunk::blockSizeFor(3), 600 + 3 * 580);
    EXPECT_EQ(PluginStateChunk::blockSizeFor(-1), -1);
    EXPECT_EQ(PluginStateChunk::blockSizeFor(std::numeric_limits<int32_t>::max()),
              600 + 580 * int64_t(std::numeric_limits<int32_t>::max()));
}

TEST_F(StateChunkTest, ChunkNamingAFifoNeitherBlocksNorLoads)
{
    auto processor = makeLoaded();
    const juce::String loaded = processor->getCurrentPath();
    const std::string fifo = home.path() + "/pipe.vrx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes chunk(fifo.begin(), fifo.end());
    chunk.push_back(0);

    const auto start = std::chrono::steady_clock::now();
    restore(*processor, chunk);
    ASSERT_TRUE(processor->waitForLoads(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(processor->hasLoadSucceeded());
    EXPECT_EQ(processor->getCurrentPath(), loaded);
}

namespace
{
// Plays the same short phrase through a processor (within the zones' first
// blocks in memory, so disk timing plays no part) and returns every sample.
std::vector<float> renderPhrase(CZOL& processor)
{
    processor.prepareToPlay(44100.0, 256);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(32, 256);
    for (int block = 0; block < 60; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
        {
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 10);
            midi.addEvent(juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(90)), 100);
        }
        if (block == 30)
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
        buffer.clear();
        processor.processBlock(buffer, midi);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            out.insert(out.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + buffer.getNumSamples());
    }
    return out;
}
}

TEST_F(StateChunkTest, StateCopiedIntoASecondInstanceRendersTheSame)
{
    auto first = makeLoaded();
    // Settings that change the sound, from the host and from the engine.
    parameterWithId(*first, "2")->setValueNotifyingHost(0.8f);
    parameterWithId(*first, "203")->setValueNotifyingHost(1.0f);
    parameterWithId(*first, "411")->setValueNotifyingHost(0.3f);
    parameterWithId(*first, "0 107")->setValueNotifyingHost(0.75f);
    parameterWithId(*first, "0 101")->setValueNotifyingHost(0.1f);
    {
        EngineControl::Exclusive hold(first->engine.getControl());
        first->engine.getSettings().interpolation = 0;
        first->engine.updateSettings();
    }

    // A second instance in the same process starts from the stored folders
    // with the same instrument and its own settings.
    CZOL second;
    ASSERT_TRUE(second.waitForLoads(10000));
    ASSERT_EQ(second.getCurrentPath(), first->getCurrentPath());
    CZOL untouched;
    ASSERT_TRUE(untouched.waitForLoads(10000));

    const Bytes chunk = stateOf(*first);
    restore(second, chunk);
    ASSERT_TRUE(second.waitForLoads(10000));
    EXPECT_EQ(stateOf(second), chunk);

    const auto reference = renderPhrase(*first);
    const auto copied = renderPhrase(second);
    const auto plain = renderPhrase(untouched);
    ASSERT_EQ(copied.size(), reference.size());
    EXPECT_TRUE(copied == reference);
    EXPECT_FALSE(plain == reference);
    EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 0.01f);
}

TEST_F(StateChunkTest, AWriteMadeAfterARestoreStaysOnTopInEveryHostState)
{
    // The host restores a project's state and then writes two parameters (the
    // instrument's gain and the first group's attack), in each of the states
    // a host may be in: blocks running, prepared but stopped, not prepared;
    // with the instrument already loaded or another one. Whether the restore
    // is still loading (saved meanwhile) or has landed, the writes are on top
    // of it in the engine and in every save.
    enum class Host { running, stopped, notPrepared };
    struct Row
    {
        const char* name;
        Host host;
        bool sameInstrument;
    };
    const Row rows[] = {
        { "blocks running, same instrument", Host::running, true },
        { "blocks running, other instrument", Host::running, false },
        { "host stopped, same instrument", Host::stopped, true },
        { "host stopped, other instrument", Host::stopped, false },
        { "not prepared, same instrument", Host::notPrepared, true },
        { "not prepared, other instrument", Host::notPrepared, false },
    };
    constexpr size_t gainWord = offsetof(InstrumentSettings, gain);
    constexpr size_t attackWord = PluginStateChunk::groupsOffset + offsetof(GroupSettings, attackScale);
    const auto blockOf = [](const Bytes& chunk) { return pathLength(chunk) + 1; };

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto processor = makeLoaded();
        const Bytes own = stateOf(*processor);
        Bytes chunk = own;
        if (!row.sameInstrument)
        {
            // The other instrument's own state, then the first one back.
            processor->setCurrentProgram(1);
            ASSERT_TRUE(processor->waitForLoads(10000));
            chunk = stateOf(*processor);
            processor->setCurrentProgram(0);
            ASSERT_TRUE(processor->waitForLoads(10000));
        }
        ASSERT_GT(int32At(chunk, blockOf(chunk) + PluginStateChunk::groupCountOffset), 0);
        putFloat(chunk, blockOf(chunk) + gainWord, -12.0f);
        putFloat(chunk, blockOf(chunk) + attackWord, 0.5f);

        std::atomic<bool> stop { false };
        std::thread audio;
        if (row.host != Host::notPrepared)
        {
            processor->prepareToPlay(44100.0, 256);
            juce::AudioBuffer<float> buffer(32, 256);
            juce::MidiBuffer midi;
            processor->processBlock(buffer, midi);
            if (row.host == Host::running)
                audio = std::thread([&] {
                    juce::AudioBuffer<float> b(32, 256);
                    juce::MidiBuffer m;
                    while (!stop)
                    {
                        processor->processBlock(b, m);
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                    }
                });
        }

        auto* gain = parameterWithId(*processor, "2");
        auto* attack = parameterWithId(*processor, "0 101");
        ASSERT_NE(gain, nullptr);
        ASSERT_NE(attack, nullptr);
        {
            // The restore's work waits behind a load-like holder: it is
            // pending when the host writes and when it saves.
            EngineHeldElsewhere hold(processor->engine);
            restore(*processor, chunk);
            gain->setValueNotifyingHost(gain->convertTo0to1(-3.0f));
            attack->setValueNotifyingHost(attack->convertTo0to1(1.5f));
            const Bytes pendingSave = stateOf(*processor);
            ASSERT_EQ(pendingSave.size(), chunk.size());
            float savedGain = 0.0f, savedAttack = 0.0f;
            std::memcpy(&savedGain, pendingSave.data() + blockOf(pendingSave) + gainWord, 4);
            std::memcpy(&savedAttack, pendingSave.data() + blockOf(pendingSave) + attackWord, 4);
            EXPECT_EQ(savedGain, -3.0f);
            EXPECT_EQ(savedAttack, 1.5f);
            // Everything else as the host gave it.
            Bytes expected = chunk;
            putFloat(expected, blockOf(expected) + gainWord, -3.0f);
            putFloat(expected, blockOf(expected) + attackWord, 1.5f);
            EXPECT_EQ(pendingSave, expected);
        }
        ASSERT_TRUE(processor->waitForLoads(10000));
        ASSERT_TRUE(processor->hasLoadSucceeded());
        // Landed: the restore's other values are in, the writes on top.
        const Bytes landed = stateOf(*processor);
        float savedGain = 0.0f, savedAttack = 0.0f;
        std::memcpy(&savedGain, landed.data() + blockOf(landed) + gainWord, 4);
        std::memcpy(&savedAttack, landed.data() + blockOf(landed) + attackWord, 4);
        EXPECT_EQ(savedGain, -3.0f);
        EXPECT_EQ(savedAttack, 1.5f);
        EXPECT_EQ(std::string(landed.begin(), landed.begin() + static_cast<long>(pathLength(landed))),
                  std::string(chunk.begin(), chunk.begin() + static_cast<long>(pathLength(chunk))));
        stop = true;
        if (audio.joinable())
            audio.join();
        processor->releaseResources();
        EXPECT_EQ(processor->engine.getSettings().gain, -3.0f);
        EXPECT_EQ(processor->engine.getGroup(0)->settings.attackScale, 1.5f);
    }
}

TEST_F(StateChunkTest, EverySaveMadeRightAfterAPickOnAHostThreadNamesThePickedInstrument)
{
    // A host on a thread of its own prepares the plug-in (which asks for its
    // first instrument), picks the second program and saves at once, while
    // the plug-in's message thread runs on: its requests may still be on
    // their way there, taken up, or loading. Every save names the picked
    // instrument, never the first one and never no instrument.
    ASSERT_TRUE(home.installDemo());
    for (int run = 0; run < 40; ++run)
    {
        SCOPED_TRACE(run);
        auto processor = std::make_unique<CZOL>();
        const std::string picked = processor->getLibrary().getPath(1).toStdString();
        ASSERT_FALSE(picked.empty());
        Bytes saved;
        std::atomic<bool> done { false };
        std::thread host([&] {
            processor->prepareToPlay(44100.0, 256);
            processor->setCurrentProgram(1);
            saved = stateOf(*processor);
            done = true;
        });
        // Every other run lets the message thread run while the host works.
        if (run % 2 == 0)
            MessageLoop::runUntil([&] { return done.load(); });
        host.join();
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(std::string(saved.begin(), saved.begin() + static_cast<long>(pathLength(saved))), picked);
        ASSERT_TRUE(processor->waitForLoads(10000) && MessageLoop::runUntil([&] { return !processor->isLoading(); }));
        EXPECT_EQ(processor->getCurrentPath().toStdString(), picked);
        processor->releaseResources();
    }
}

TEST_F(StateChunkTest, WritesMadeBeforeAnInstrumentHasLoadedAreInItsSavesAndInTheEngineAfterwards)
{
    // The host writes the instrument's gain and the first group's attack
    // while the instrument asked for has not loaded: the first instrument
    // before its deferred load begins, or one picked as a program while its
    // load runs. A save meanwhile holds the file's settings with those values
    // on top, and restored elsewhere gives the very state the engine ends
    // with once the load has landed.
    constexpr size_t gainWord = offsetof(InstrumentSettings, gain);
    constexpr size_t attackWord = PluginStateChunk::groupsOffset + offsetof(GroupSettings, attackScale);
    ASSERT_TRUE(home.installDemo());
    for (const bool firstLoad : { true, false })
    {
        SCOPED_TRACE(firstLoad ? "before the first load" : "during a program change");
        auto processor = std::make_unique<CZOL>();
        if (!firstLoad)
        {
            ASSERT_TRUE(processor->waitForLoads(10000));
            ASSERT_TRUE(MessageLoop::runUntil([&] { return !processor->isLoading(); }));
        }
        const juce::String asked = processor->getLibrary().getPath(firstLoad ? 0 : 1);
        const std::string askedPath = asked.toStdString();
        MInstrument fromFile;
        ASSERT_TRUE(InstrumentFileReader::load(fromFile, askedPath));
        ASSERT_NE(fromFile.getSettings().gain, -7.0f);
        ASSERT_GT(fromFile.getNumGroups(), 0);

        auto* gain = parameterWithId(*processor, "2");
        auto* attack = parameterWithId(*processor, "0 101");
        ASSERT_NE(gain, nullptr);
        ASSERT_NE(attack, nullptr);
        Bytes during;
        {
            std::unique_ptr<EngineHeldElsewhere> hold;
            if (!firstLoad)
            {
                // The picked instrument's load cannot land meanwhile.
                hold = std::make_unique<EngineHeldElsewhere>(processor->engine);
                processor->setCurrentProgram(1);
            }
            // Without writes the instrument on its way is saved by its path.
            Bytes pathOnly(askedPath.begin(), askedPath.end());
            pathOnly.push_back(0);
            EXPECT_EQ(stateOf(*processor), pathOnly);

            gain->setValueNotifyingHost(gain->convertTo0to1(-7.0f));
            attack->setValueNotifyingHost(attack->convertTo0to1(1.25f));
            during = stateOf(*processor);
        }
        ASSERT_EQ(std::string(during.begin(), during.begin() + static_cast<long>(pathLength(during))), askedPath);
        const size_t base = pathLength(during) + 1;
        const int32_t groups = fromFile.getNumGroups();
        // The file's records, a mark byte after them.
        ASSERT_EQ(during.size(), base + static_cast<size_t>(PluginStateChunk::blockSizeFor(groups)) + 1);
        EXPECT_EQ(int32At(during, base + PluginStateChunk::groupCountOffset), groups);
        float savedGain = 0.0f, savedAttack = 0.0f;
        std::memcpy(&savedGain, during.data() + base + gainWord, 4);
        std::memcpy(&savedAttack, during.data() + base + attackWord, 4);
        EXPECT_EQ(savedGain, -7.0f);
        EXPECT_EQ(savedAttack, 1.25f);
        // The other playing values are the file's.
        const Bytes fileSettings = recordBytes(fromFile.getSettings());
        for (size_t word = 0; word < PluginStateChunk::settingsSize; word += 4)
        {
            if (isPlayingWord(word) && word != gainWord)
            {
                EXPECT_TRUE(std::equal(fileSettings.begin() + static_cast<long>(word),
                                       fileSettings.begin() + static_cast<long>(word + 4),
                                       during.begin() + static_cast<long>(base + word)))
                    << word;
            }
        }

        // Landed: the writes are in the engine, on top of the file's settings.
        ASSERT_TRUE(processor->waitForLoads(10000));
        ASSERT_TRUE(MessageLoop::runUntil([&] { return !processor->isLoading(); }));
        ASSERT_TRUE(processor->hasLoadSucceeded());
        EXPECT_EQ(processor->getCurrentPath(), asked);
        EXPECT_EQ(processor->engine.getSettings().gain, -7.0f);
        EXPECT_EQ(processor->engine.getGroup(0)->settings.attackScale, 1.25f);
        const Bytes landed = stateOf(*processor);

        // The save made meanwhile, restored into another instance, is the
        // state the engine landed on.
        auto other = std::make_unique<CZOL>();
        restore(*other, during);
        ASSERT_TRUE(other->waitForLoads(10000));
        ASSERT_TRUE(MessageLoop::runUntil([&] { return !other->isLoading(); }));
        ASSERT_TRUE(other->hasLoadSucceeded());
        EXPECT_EQ(stateOf(*other), landed);
    }
}

TEST_F(StateChunkTest, ARestoreWhoseBlockIsRefusedStaysPendingAndIsSavedAsGiven)
{
    // A block with a playing value that is not a number is refused whole;
    // for the instrument already loaded as for another one, the restore
    // counts as not applied: the host gets its chunk back, as after any
    // restore that failed.
    for (const bool sameInstrument : { true, false })
    {
        SCOPED_TRACE(sameInstrument ? "same instrument" : "other instrument");
        auto processor = makeLoaded();
        const Bytes before = stateOf(*processor);
        const std::string path = processor->getLibrary().getPath(sameInstrument ? 0 : 1).toStdString();
        Bytes chunk(path.begin(), path.end());
        chunk.push_back(0);
        chunk.insert(chunk.end(), before.begin() + static_cast<long>(pathLength(before) + 1), before.end());
        putFloat(chunk, path.size() + 1 + offsetof(InstrumentSettings, gain),
                 std::numeric_limits<float>::quiet_NaN());
        restore(*processor, chunk);
        ASSERT_TRUE(processor->waitForLoads(10000));
        ASSERT_TRUE(MessageLoop::runUntil([&] { return !processor->isLoading(); }));
        EXPECT_EQ(stateOf(*processor), chunk);
        EXPECT_TRUE(std::isfinite(processor->engine.getSettings().gain));
        // A later request of the user replaces it.
        processor->setCurrentProgram(sameInstrument ? 1 : 0);
        ASSERT_TRUE(processor->waitForLoads(10000));
        ASSERT_TRUE(MessageLoop::runUntil([&] { return !processor->isLoading(); }));
        EXPECT_NE(stateOf(*processor), chunk);
    }
}
