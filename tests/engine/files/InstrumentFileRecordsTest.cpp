// The records of an instrument file read without its samples (what a save
// holds while the instrument is still on its way) are the ones a whole load
// leaves in the engine, and a file whose load cannot read its last group
// record gives none.
#include "control/StateImage.h"
#include "files/InstrumentFileReader.h"
#include "files/InstrumentFileRecords.h"
#include "InstrumentWriter.h"
#include "MInstrument.h"
#include "model/MGroup.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Writer = InstrumentWriter;

template <typename T>
bool sameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Groups over a sample they share (one block in an embedded file), an
// image, a skin and strings to step over, and values beyond what the
// controls can set.
Writer::Instrument instrument(bool anyGroupActive)
{
    Writer::Instrument in;
    in.name = "Records";
    in.image = { 1, 2, 3, 4, 5 };
    in.skin = std::string(10000, 's');
    in.strings = { "one", "two" };
    in.settings.gain = 40.0f;
    in.settings.pan = -0.25f;
    in.settings.lfoDepth = 7.0f;
    // The wheel drives the depth: the load's resets set it to 0.
    in.settings.lfoDepthSource = 1;
    Writer::Sample shared;
    shared.data.assign(300, 0.25f);
    in.samples["shared"] = shared;
    // Activated always, by hand, on MIDI channel 4 and on channel 1, and one
    // disabled: the load's resets run every rule.
    const int32_t activations[] = { 0, 5, 1, 1, 0 };
    for (int g = 0; g < 5; ++g)
    {
        Writer::Group group;
        group.name = "G" + std::to_string(g);
        group.settings.active = anyGroupActive && g == 1 ? 1 : 0;
        group.settings.activation = activations[g];
        group.settings.midiChannel = g == 2 ? 3 : 0;
        group.settings.disabled = g == 4 ? 1 : 0;
        group.settings.gain = g == 0 ? 30.0f : -3.0f;
        group.settings.attackScale = 0.5f + static_cast<float>(g);
        group.zones = { { "shared", Writer::zoneSettings(60, 0, 127, 0, 127, 300) },
                        { "shared", Writer::zoneSettings(72, 0, 127, 0, 127, 300) } };
        group.zones[1].settings.gain = 50.0f;
        in.groups.push_back(group);
    }
    return in;
}
}

TEST(InstrumentFileRecords, AreTheRecordsAWholeLoadLeavesInTheEngine)
{
    struct Row
    {
        const char* name;
        bool embedded;
        bool anyGroupActive;
        bool withSamples;
    };
    const Row rows[] = {
        { "embedded", true, true, true },
        { "embedded, no group active", true, false, true },
        { "sample files", false, true, true },
        { "sample files missing", false, false, false },
    };
    TempFolder temp;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Writer::Instrument in = instrument(row.anyGroupActive);
        const std::string path = temp.file(std::string(row.name) + "/records.vrx");
        ASSERT_TRUE(Writer::write(path, in, row.embedded));
        if (!row.withSamples)
        {
            ASSERT_EQ(std::remove((temp.path() + "/" + row.name + "/shared").c_str()), 0);
        }

        MInstrument engine;
        ASSERT_TRUE(InstrumentFileReader::load(engine, path));
        InstrumentFileRecords records;
        ASSERT_TRUE(records.read(path));

        // The playing settings (what a restore takes back) are the engine's.
        InstrumentSettings expected = engine.getSettings();
        StateImage::copyPlayingSettings(records.settings, expected);
        EXPECT_TRUE(sameBytes(expected, engine.getSettings()));
        ASSERT_EQ(static_cast<int32_t>(records.groups.size()), engine.getNumGroups());
        for (int32_t g = 0; g < engine.getNumGroups(); ++g)
            EXPECT_TRUE(sameBytes(records.groups[static_cast<size_t>(g)], engine.getGroup(g)->settings)) << g;
        EXPECT_EQ(records.selectedGroup, engine.getCurrentGroupIndex());
    }
}

TEST(InstrumentFileRecords, AFileWhoseLoadCannotReadItsLastGroupRecordGivesNone)
{
    TempFolder temp;
    Writer::Layout layout;
    const std::vector<uint8_t> whole = Writer::toBytes(instrument(true), true, &layout);
    std::vector<uint8_t> foreign = whole;
    foreign[0] = 'X';
    std::vector<uint8_t> badBlock = whole;
    badBlock[static_cast<size_t>(layout.blocks.front())] ^= 0x7F;
    struct Row
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        { "cut in its last zone record", std::vector<uint8_t>(whole.begin(), whole.end() - 1) },
        { "cut in the image", std::vector<uint8_t>(whole.begin(), whole.begin() + layout.imageLength + 6) },
        { "not an instrument file", foreign },
        { "a damaged sample block header", badBlock },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string path = temp.write(std::string("bad/") + row.name + ".vrx", row.bytes.data(), row.bytes.size());
        MInstrument engine;
        EXPECT_FALSE(InstrumentFileReader::load(engine, path));
        InstrumentFileRecords records;
        records.selectedGroup = 7;
        EXPECT_FALSE(records.read(path));
        EXPECT_TRUE(records.groups.empty());
        EXPECT_EQ(records.selectedGroup, 7);
    }
    InstrumentFileRecords records;
    EXPECT_FALSE(records.read(temp.path() + "/nowhere.vrx"));
}
