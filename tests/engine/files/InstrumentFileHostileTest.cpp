// Damaged and hostile instrument files: every cut of a valid file, and
// extreme counts, lengths, block headers and voice settings. Each loads whole
// or fails, leaving the engine as it was, without reading or allocating
// beyond the file.
#include "InstrumentWriter.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "model/MZone.h"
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

TEST(InstrumentFileHostile, EveryCutOfAValidFileFailsAndLeavesTheEngineAsItWas)
{
    // A file that ends before the last zone record of its last group cannot
    // be whole, wherever it is cut (inside the head, a string, a record, a
    // block): the load fails. The whole file loads, and so does the file with
    // bytes after its last group record.
    const Writer::Instrument in = smallEmbedded();
    for (const bool embedded : {true, false})
    {
        SCOPED_TRACE(embedded ? "embedded" : "WAVE files");
        TempFolder temp;
        const auto bytes = Writer::toBytes(in, embedded);
        ASSERT_TRUE(Writer::write(temp.file("whole.vrx"), in, embedded));
        MInstrument engine;
        ASSERT_TRUE(engine.load(temp.file("whole.vrx")));
        ASSERT_EQ(totalZones(engine), 3);
        const MGroup* previous = engine.getGroup(0);
        const std::string path = temp.file("cut.vrx");
        std::FILE* growing = std::fopen(path.c_str(), "wb");
        ASSERT_NE(growing, nullptr);
        for (size_t length = 0; length < bytes.size(); ++length)
        {
            SCOPED_TRACE(length);
            // The file grows by one byte per case.
            if (length > 0)
            {
                ASSERT_EQ(std::fwrite(&bytes[length - 1], 1, 1, growing), 1u);
            }
            ASSERT_EQ(std::fflush(growing), 0);
            ASSERT_FALSE(engine.load(path));
            ASSERT_EQ(engine.getGroup(0), previous);
            ASSERT_EQ(engine.getNumGroups(), 2);
            ASSERT_EQ(totalZones(engine), 3);
            ASSERT_EQ(engine.getName(), "H");
        }
        ASSERT_EQ(std::fwrite(&bytes.back(), 1, 1, growing), 1u);
        ASSERT_EQ(std::fflush(growing), 0);
        ASSERT_TRUE(engine.load(path));
        EXPECT_NE(engine.getGroup(0), previous);
        EXPECT_EQ(totalZones(engine), 3);
        const uint8_t trailing[] = {'V', 'R', 'X', ' ', 0, 0xFF};
        ASSERT_EQ(std::fwrite(trailing, 1, sizeof(trailing), growing), sizeof(trailing));
        std::fclose(growing);
        ASSERT_TRUE(engine.load(path));
        EXPECT_EQ(totalZones(engine), 3);
        EXPECT_EQ(engine.getStrings(), in.strings);
    }
}

TEST(InstrumentFileHostile, ExtremeCountsLengthsAndBlocks)
{
    TempFolder temp;
    const Writer::Instrument in = smallEmbedded();
    Writer::Layout layout;
    const auto valid = Writer::toBytes(in, true, &layout);
    const std::string validPath = temp.write("valid.vrx", valid.data(), valid.size());
    const int64_t block = layout.blocks[0];
    constexpr int32_t maxInt = std::numeric_limits<int32_t>::max();
    constexpr int32_t minInt = std::numeric_limits<int32_t>::min();
    constexpr int64_t maxLong = std::numeric_limits<int64_t>::max();

    // A count or length beyond what the file holds ends at the file's end, and
    // a block header that does not describe a block of the instrument's format
    // inside the file leaves nothing after it to find: both fail the load.
    // Where the reading goes on into bytes that were not meant as the records
    // it reads next, the outcome is whatever those bytes say.
    enum Outcome { whole, fails, either };
    struct Case
    {
        const char* what;
        int64_t offset;
        int64_t value;
        bool wide;        // int64 field
        Outcome outcome;
        int zones;        // when whole; -1: any
    };
    const Case cases[] = {
        {"string count max", layout.stringCount, maxInt, false, fails, 0},
        {"string count min", layout.stringCount, minInt, false, either, -1},
        {"group count max", layout.groupCount, maxInt, false, fails, 0},
        {"group count negative", layout.groupCount, minInt, false, whole, 0},
        {"zone count max", layout.zoneCounts[0], maxInt, false, fails, 0},
        {"zone count negative", layout.zoneCounts[0], -1, false, either, -1},
        {"channels 0 (an empty block stepped over into its data)", block + 8, 0, false, either, -1},
        {"channels 3 (a well-formed block stepped over into what follows)", block + 8, 3, false, either, -1},
        {"channels negative", block + 8, -1, false, fails, 0},
        {"channels max", block + 8, maxInt, false, fails, 0},
        {"sample rate 0 (an empty block: its two zones lost)", block + 4, 0, false, whole, 1},
        {"sample rate negative", block + 4, minInt, false, whole, 1},
        {"format 3", block, 3, false, fails, 0},
        {"float format in a 16-bit instrument", block, 4, false, fails, 0},
        {"format negative", block, minInt, false, fails, 0},
        {"frames 0 (an empty block stepped over into its data)", block + 16, 0, true, either, -1},
        {"frames negative", block + 16, -1, true, fails, 0},
        {"frames max", block + 16, maxLong, true, fails, 0},
        {"frames overflowing the byte count", block + 16, maxLong / 2 + 1, true, fails, 0},
        {"frames one too many", block + 16, 9, true, either, -1},
        {"second block frames max", layout.blocks[1] + 16, maxLong, true, fails, 0},
        {"zone count of the second group max", layout.zoneCounts[1], maxInt, false, fails, 0},
        {"polyphony max", layout.settings + 28, maxInt, false, whole, 3},
        {"polyphony 0", layout.settings + 28, 0, false, whole, 3},
        {"polyphony negative", layout.settings + 28, minInt, false, whole, 3},
        {"stream frames max", layout.settings + 4, maxInt, false, whole, 3},
        {"stream frames 0", layout.settings + 4, 0, false, whole, 3},
        {"stream frames negative", layout.settings + 4, -1, false, whole, 3},
        {"image length max", layout.imageLength, maxInt, false, fails, 0},
    };
    MInstrument engine;
    makeSmall(engine.getSettings());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(engine.load(validPath));
        const MGroup* previous = engine.getGroup(0);
        auto bytes = valid;
        if (c.wide)
            patch(bytes, c.offset, c.value);
        else
            patch(bytes, c.offset, static_cast<int32_t>(c.value));
        const bool loaded = engine.load(temp.write("x.vrx", bytes.data(), bytes.size()));
        if (c.outcome != either)
        {
            EXPECT_EQ(loaded, c.outcome == whole);
        }
        if (!loaded)
        {
            EXPECT_EQ(engine.getGroup(0), previous);
            EXPECT_EQ(totalZones(engine), 3);
        }
        else if (c.zones >= 0)
        {
            EXPECT_EQ(totalZones(engine), c.zones);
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
    // A name without its NUL running to the end of the file: cut.
    std::vector<uint8_t> bytes = {'V', 'R', 'X', ' ', 200, 0, 0, 0, 1};
    bytes.insert(bytes.end(), 1000, 'a');
    EXPECT_FALSE(engine.load(temp.write("n.vrx", bytes.data(), bytes.size())));
    EXPECT_EQ(engine.getName(), "Untitled");
    EXPECT_EQ(engine.getNumGroups(), 1);
    // A name longer than its limit keeps the limit's worth of bytes; the
    // next string begins after limit + 1 bytes. The rest of an instrument
    // without groups follows.
    bytes.insert(bytes.end(), 500, 'b');
    bytes.push_back(0);
    const InstrumentSettings settings = Writer::defaultSettings();
    const auto* record = reinterpret_cast<const uint8_t*>(&settings);
    bytes.insert(bytes.end(), record, record + sizeof(settings));
    // Notes, image length, skin, string count, group count.
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(engine.load(temp.write("n.vrx", bytes.data(), bytes.size())));
    EXPECT_EQ(engine.getName(), std::string(1000, 'a') + std::string(24, 'b'));
    EXPECT_EQ(engine.getAuthor(), std::string(475, 'b'));
    EXPECT_EQ(engine.getNumGroups(), 0);
    // One byte less is cut.
    bytes.pop_back();
    EXPECT_FALSE(engine.load(temp.write("n.vrx", bytes.data(), bytes.size())));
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
