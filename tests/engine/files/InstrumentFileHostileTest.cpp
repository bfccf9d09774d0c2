// Damaged and hostile instrument files: every cut of a valid embedded file,
// and extreme counts, lengths, block headers and voice settings. Each loads
// what it can or fails, without reading or allocating beyond the file.
#include "InstrumentWriter.h"
#include "MGroup.h"
#include "MInstrument.h"
#include "MZone.h"
#include "files/MSoundFile.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using Writer = InstrumentWriter;

Writer::Sample tinySample(int64_t frames, int32_t channels)
{
    Writer::Sample s;
    s.channels = channels;
    for (int64_t i = 0; i < frames * channels; ++i)
        s.data.push_back(static_cast<float>(i + 1) / 64.0f);
    return s;
}

// Small voice pool and blocks, so that thousands of loads stay quick.
void makeSmall(InstrumentSettings& s)
{
    s.polyphony = s.storedPolyphony = 2;
    s.streamBufferFrames = s.storedStreamBufferFrames = 64;
}

Writer::Instrument smallEmbedded()
{
    Writer::Instrument in;
    in.name = "H";
    in.author = "A";
    in.image = {1, 2, 3, 4, 5, 6, 7, 8};
    in.skin = "<p/>";
    in.strings = {"x", "y"};
    makeSmall(in.settings);
    in.samples["a"] = tinySample(8, 1);
    in.samples["b"] = tinySample(4, 2);
    Writer::Group g0;
    g0.name = "G0";
    g0.settings.active = 1;
    // Small, as every byte of it is a test case; narrow ranges, as the zone
    // map's cells cost time per note and velocity.
    g0.zones = {{"a", Writer::zoneSettings(60, 60, 60, 0, 1, 8)},
                {"b", Writer::zoneSettings(60, 61, 61, 0, 1, 4)}};
    Writer::Group g1;
    g1.name = "G1";
    g1.zones = {{"a", Writer::zoneSettings(60, 62, 62, 0, 0, 8)}};
    in.groups = {g0, g1};
    return in;
}

int totalZones(const MInstrument& engine)
{
    int zones = 0;
    for (int g = 0; g < engine.getNumGroups(); ++g)
    {
        const MGroup& group = *engine.getGroup(g);
        zones += group.getNumZones();
        for (int z = 0; z < group.getNumZones(); ++z)
            EXPECT_TRUE(group.getZone(z)->isLoaded());
    }
    return zones;
}

template <typename T>
void patch(std::vector<uint8_t>& bytes, int64_t offset, T value)
{
    ASSERT_LE(offset + static_cast<int64_t>(sizeof(T)), static_cast<int64_t>(bytes.size()));
    std::memcpy(&bytes[static_cast<size_t>(offset)], &value, sizeof(T));
}
} // namespace

TEST(InstrumentFileHostile, ValidEmbeddedFileCutAtEveryByte)
{
    TempFolder temp;
    const Writer::Instrument in = smallEmbedded();
    Writer::Layout layout;
    const auto bytes = Writer::toBytes(in, true, &layout);
    const std::string path = temp.file("cut.vrx");

    MInstrument engine;
    makeSmall(engine.getSettings());
    engine.applyStoredVoiceSettings();
    engine.createVoices();
    int previousZones = 0;
    std::FILE* growing = std::fopen(path.c_str(), "wb");
    ASSERT_NE(growing, nullptr);
    for (size_t length = 0; length <= bytes.size(); ++length)
    {
        SCOPED_TRACE(length);
        // The file grows by one byte per case.
        if (length > 0)
        {
            ASSERT_EQ(std::fwrite(&bytes[length - 1], 1, 1, growing), 1u);
        }
        ASSERT_EQ(std::fflush(growing), 0);
        const bool loaded = engine.load(path);
        // Only the magic and the version are required.
        ASSERT_EQ(loaded, length >= 8);
        if (!loaded)
        {
            EXPECT_EQ(engine.getNumGroups(), 0);
            continue;
        }
        ASSERT_LE(engine.getNumGroups(), 2);
        ASSERT_LE(engine.getNumVoices(), 2);
        const int zones = totalZones(engine);
        // A longer piece of the file never holds less.
        EXPECT_GE(zones, previousZones);
        previousZones = zones;
        if (engine.getNumGroups() > 0)
        {
            EXPECT_EQ(engine.getCurrentGroupIndex(), 0);
            EXPECT_FALSE(engine.getActiveGroups().empty());
        }
        if (length < static_cast<size_t>(layout.stringCount))
        {
            EXPECT_EQ(engine.getNumGroups(), 0);
        }
    }
    std::fclose(growing);
    EXPECT_EQ(previousZones, 3);
    EXPECT_EQ(engine.getName(), "H");
    EXPECT_EQ(engine.getStrings(), in.strings);
}

TEST(InstrumentFileHostile, ExtremeCountsLengthsAndBlocks)
{
    TempFolder temp;
    const Writer::Instrument in = smallEmbedded();
    Writer::Layout layout;
    const auto valid = Writer::toBytes(in, true, &layout);
    const int64_t block = layout.blocks[0];
    constexpr int32_t maxInt = std::numeric_limits<int32_t>::max();
    constexpr int32_t minInt = std::numeric_limits<int32_t>::min();
    constexpr int64_t maxLong = std::numeric_limits<int64_t>::max();

    struct Case
    {
        const char* what;
        int64_t offset;
        int64_t value;
        bool wide;        // int64 field
        int expectZones;  // -1: anything
    };
    const Case cases[] = {
        {"string count max", layout.stringCount, maxInt, false, -1},
        {"string count min", layout.stringCount, minInt, false, -1},
        {"group count max", layout.groupCount, maxInt, false, -1},
        {"group count negative", layout.groupCount, minInt, false, 0},
        {"zone count max", layout.zoneCounts[0], maxInt, false, -1},
        {"zone count negative", layout.zoneCounts[0], -1, false, -1},
        {"channels 0 (an empty block stepped over into its data)", block + 8, 0, false, -1},
        {"channels 3 (a well-formed block stepped over into what follows)", block + 8, 3, false, -1},
        {"channels negative", block + 8, -1, false, 0},
        {"channels max", block + 8, maxInt, false, 0},
        {"sample rate 0 (an empty block: its two zones lost)", block + 4, 0, false, 1},
        {"sample rate negative", block + 4, minInt, false, 1},
        {"format 3", block, 3, false, 0},
        {"float format in a 16-bit instrument", block, 4, false, 0},
        {"format negative", block, minInt, false, 0},
        {"frames 0 (an empty block stepped over into its data)", block + 16, 0, true, -1},
        {"frames negative", block + 16, -1, true, 0},
        {"frames max", block + 16, maxLong, true, 0},
        {"frames overflowing the byte count", block + 16, maxLong / 2 + 1, true, 0},
        {"frames one too many", block + 16, 9, true, -1},
        {"second block frames max", layout.blocks[1] + 16, maxLong, true, 1},
        {"zone count of the second group max", layout.zoneCounts[1], maxInt, false, 3},
        {"polyphony max", layout.settings + 28, maxInt, false, 3},
        {"polyphony 0", layout.settings + 28, 0, false, 3},
        {"polyphony negative", layout.settings + 28, minInt, false, 3},
        {"stream frames max", layout.settings + 4, maxInt, false, 3},
        {"stream frames 0", layout.settings + 4, 0, false, 3},
        {"stream frames negative", layout.settings + 4, -1, false, 3},
        {"image length max", layout.imageLength, maxInt, false, 0},
    };
    MInstrument engine;
    makeSmall(engine.getSettings());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto bytes = valid;
        if (c.wide)
            patch(bytes, c.offset, c.value);
        else
            patch(bytes, c.offset, static_cast<int32_t>(c.value));
        const bool loaded = engine.load(temp.write("x.vrx", bytes.data(), bytes.size()));
        EXPECT_TRUE(loaded);
        const int zones = totalZones(engine);
        if (c.expectZones >= 0)
        {
            EXPECT_EQ(zones, c.expectZones);
        }
        EXPECT_GE(engine.getNumVoices(), 1);
        EXPECT_LE(engine.getNumVoices(), MInstrument::maxPolyphony);
    }
}

TEST(InstrumentFileHostile, UnterminatedAndOverlongStrings)
{
    TempFolder temp;
    MInstrument engine;
    makeSmall(engine.getSettings());
    // A name without its NUL running to the end of the file.
    std::vector<uint8_t> bytes = {'V', 'R', 'X', ' ', 200, 0, 0, 0, 1};
    bytes.insert(bytes.end(), 1000, 'a');
    EXPECT_TRUE(engine.load(temp.write("n.vrx", bytes.data(), bytes.size())));
    EXPECT_EQ(engine.getName(), "Untitled");
    EXPECT_EQ(engine.getNumGroups(), 0);
    // A name longer than its limit keeps the limit's worth of bytes; the
    // next string begins after limit + 1 bytes.
    bytes.insert(bytes.end(), 500, 'b');
    bytes.push_back(0);
    EXPECT_TRUE(engine.load(temp.write("n.vrx", bytes.data(), bytes.size())));
    EXPECT_EQ(engine.getName(), std::string(1000, 'a') + std::string(24, 'b'));
    EXPECT_EQ(engine.getAuthor(), std::string(475, 'b'));
    EXPECT_EQ(engine.getNumGroups(), 0);
}

TEST(InstrumentFileHostile, AWellFormedBlockThatDoesNotOpenLosesOnlyTheZonesNamingIt)
{
    // Two groups of three zones; the second sample's block is well formed
    // but does not open: it holds no sound, or more channels than a zone
    // plays. Its size is known from its header, so the reading steps over it,
    // the load is whole and every other zone plays.
    struct Case
    {
        const char* what;
        int32_t channels;
        int32_t rate;
        int64_t frames;
    } const cases[] = {
        {"no frames", 1, 44100, 0},
        {"rate 0 with frames", 2, 0, 5},
        {"negative rate with frames", 1, -44100, 7},
        {"no channels", 0, 44100, 0},
        {"three channels", 3, 44100, 5},
        {"eight channels", 8, 48000, 3},
    };
    TempFolder temp;
    MInstrument engine;
    for (const bool store16Bit : {true, false})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (store16Bit ? ", 16-bit" : ", float"));
            Writer::Instrument in;
            makeSmall(in.settings);
            in.settings.store16Bit = in.settings.storedStore16Bit = store16Bit ? 1 : 0;
            in.samples["a"] = tinySample(8, 1);
            Writer::Sample empty;
            empty.channels = c.channels;
            empty.sampleRate = c.rate;
            empty.data.assign(static_cast<size_t>(c.frames * c.channels), 0.5f);
            in.samples["empty"] = empty;
            in.samples["c"] = tinySample(4, 2);
            for (int g = 0; g < 2; ++g)
            {
                Writer::Group group;
                group.name = "G" + std::to_string(g);
                group.zones = {{"a", Writer::zoneSettings(60, 60, 60, 0, 127, 8)},
                               {"empty", Writer::zoneSettings(60, 61, 61, 0, 127, 4)},
                               {"c", Writer::zoneSettings(60, 62, 62, 0, 127, 4)}};
                in.groups.push_back(group);
            }
            const auto bytes = Writer::toBytes(in, true);
            ASSERT_TRUE(engine.load(temp.write("empty.vrx", bytes.data(), bytes.size())));
            ASSERT_EQ(engine.getNumGroups(), 2);
            for (int g = 0; g < 2; ++g)
            {
                const MGroup& group = *engine.getGroup(g);
                ASSERT_EQ(group.getNumZones(), 2);
                EXPECT_EQ(group.getCell(61, 100).size(), 0u);
                ASSERT_EQ(group.getCell(62, 100).size(), 1u);
                const MZone& zone = *group.getCell(62, 100)[0];
                EXPECT_EQ(zone.getSoundFile()->getNumChannels(), 2);
                EXPECT_EQ(zone.getSoundFile()->getLength(), 4);
                float left = 0.0f, right = 0.0f;
                zone.getFrame(1, left, right);
                EXPECT_NEAR(left, 3.0f / 64.0f, 1e-4f);
                EXPECT_NEAR(right, 4.0f / 64.0f, 1e-4f);
            }
            // The zone after the block sounds; the note of the lost one does not.
            for (const auto& [note, sounds] : {std::pair<uint8_t, bool> {62, true}, {61, false}})
            {
                std::vector<float> left(64), right(64);
                float* pair[2] = {left.data(), right.data()};
                engine.queueMidiEvent(0x90, 0, note, 100, 0);
                engine.render(pair, 2, 64);
                engine.stopAllVoices();
                float most = 0.0f;
                for (float v : left)
                    most = std::max(most, std::fabs(v));
                EXPECT_EQ(most > 0.0f, sounds) << int(note);
            }
        }
}
