/*
 * Tests how a group maps zones to (note, velocity) cells and picks among them, using zones that
 * all read one small embedded block. Each test builds zones with Zones::make, adds them to an
 * MGroup and then queries getCell, chooseZone or nextLayerZone. Results are checked against fixed
 * expected zones or against bruteForceCell, a plain scan of the group's zones. Round robin state
 * and the layer walk index live in the group, so the order of calls within a test decides each
 * expected pick.
 */
#include "EmbeddedBlockFixture.h"
#include "model/MGroup.h"
#include "model/MZone.h"
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
// Zones on one small block, with the key and velocity ranges a test asks for.
struct Zones
{
    // Holds the one appended block that every zone made here reads, starting at offset.
    EmbeddedBlockFixture blocks;
    int64_t offset = 0;

    Zones()
    {
        // The block is appended before the file is opened, so offset is known before any zone is
        // made.
        offset = blocks.append(EmbeddedBlockFixture::block(4, 44100, 1, 10));
        blocks.open();
    }

    // Builds a zone that has no engine and no path, reading the embedded block at offset. Only its
    // key and velocity ranges are set, and finishLoad runs before it is returned. The zone is not
    // added to any group; tests hand it to one with addZone.
    MZone* make(int32_t keyLow, int32_t keyHigh, int32_t velocityLow = 0, int32_t velocityHigh = 127)
    {
        MZone::MemoryPlan plan;
        plan.streaming = false;
        plan.store16Bit = false;
        auto* zone = new MZone(nullptr, plan, std::string(), blocks.file(), offset);
        ZoneSettings& s = zone->getSettings();
        s.keyLow = keyLow;
        s.keyHigh = keyHigh;
        s.velocityLow = velocityLow;
        s.velocityHigh = velocityHigh;
        zone->finishLoad();
        return zone;
    }
};

// Reference for getCell: keeps, in the order the zones were added, every zone whose ranges hold
// the point. Inverted ranges (low above high) match nothing. The tests compare whole vectors, so
// getCell must also list zones in the order they were added.
std::vector<MZone*> bruteForceCell(const MGroup& group, int note, int velocity)
{
    std::vector<MZone*> cell;
    for (int32_t i = 0; i < group.getNumZones(); ++i)
    {
        const ZoneSettings& s = group.getZone(i)->getSettings();
        if (s.keyLow <= note && note <= s.keyHigh && s.velocityLow <= velocity && velocity <= s.velocityHigh)
            cell.push_back(group.getZone(i));
    }
    return cell;
}
} // namespace

TEST(Group, DefaultsAndOwnership)
{
    MGroup group;
    const GroupSettings& s = group.settings;
    EXPECT_EQ(s.controller, 1);
    EXPECT_EQ(s.keyHigh, 127);
    EXPECT_EQ(s.velocityHigh, 127);
    EXPECT_EQ(s.attackScale, 1.0f);
    EXPECT_EQ(s.sustainScale, 1.0f);
    EXPECT_EQ(s.controllerHigh, 0);
    EXPECT_EQ(s.zoneChoice, 0);
    EXPECT_EQ(group.getName(), "");
    // A null zone is refused, and a zone index past the end gives nullptr rather than failing.
    EXPECT_FALSE(group.addZone(nullptr));
    EXPECT_EQ(group.getNumZones(), 0);
    EXPECT_EQ(group.getZone(0), nullptr);

    Zones zones;
    MZone* a = zones.make(60, 60);
    ASSERT_TRUE(group.addZone(a));
    EXPECT_EQ(a->getGroup(), &group);
    EXPECT_EQ(group.getCell(60, 0).size(), 1u);
    // Clearing the zones also empties the cells that were built from them.
    group.clearZones();
    EXPECT_EQ(group.getNumZones(), 0);
    EXPECT_TRUE(group.getCell(60, 0).empty());
}

// Under zoneChoice 1, one index in the group serves every cell: each pick advances it by one and
// wraps it by the size of the cell being played.
TEST(Group, RoundRobinCarriesItsIndexAcrossCells)
{
    Zones zones;
    MGroup group;
    group.settings.zoneChoice = 1;
    MZone* a = zones.make(60, 60);
    MZone* b = zones.make(60, 60);
    MZone* c = zones.make(60, 60);
    MZone* d = zones.make(62, 62);
    MZone* e = zones.make(62, 62);
    for (MZone* z : { a, b, c, d, e })
        group.addZone(z);

    // The index starts at 0 and is advanced before the pick, so the first pick is the cell's
    // second zone.
    EXPECT_EQ(group.chooseZone(60, 100), b);
    EXPECT_EQ(group.chooseZone(60, 100), c);
    // Index 2 in a cell of 3, then a cell of 2: (2 + 1) mod 2 = 1.
    EXPECT_EQ(group.chooseZone(62, 100), e);
    EXPECT_EQ(group.chooseZone(60, 100), c);  // (1 + 1) mod 3
    EXPECT_EQ(group.getRoundRobinIndex(), 2);

    MGroup fresh;
    fresh.settings.zoneChoice = 1;
    for (MZone* z : { zones.make(60, 60), zones.make(60, 60), zones.make(60, 60) })
        fresh.addZone(z);
    std::vector<int> order;
    for (int i = 0; i < 4; ++i)
    {
        MZone* chosen = fresh.chooseZone(60, 1);
        for (int32_t k = 0; k < 3; ++k)
            if (fresh.getZone(k) == chosen)
                order.push_back(k);
    }
    // A fresh group in a cell of three: 0→1, 2, 3 mod 3 = 0, 1.
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 0, 1 }));  // B, C, A, B
}

TEST(Group, RandomChoices)
{
    Zones zones;
    MGroup group;
    MZone* a = zones.make(10, 10);
    MZone* b = zones.make(10, 10);
    MZone* only = zones.make(20, 20);
    for (MZone* z : { a, b, only })
        group.addZone(z);

    // Mode 2 must never pick the same zone twice in a row; with two zones that means it
    // alternates.
    group.settings.zoneChoice = 2;
    MZone* last = group.chooseZone(10, 64);
    for (int i = 0; i < 200; ++i)
    {
        MZone* next = group.chooseZone(10, 64);
        ASSERT_NE(next, last) << "random robin repeated on pick " << i;
        last = next;
    }

    bool sawA = false, sawB = false;
    // Mode 3 may repeat a zone, but across 200 picks both zones must turn up.
    group.settings.zoneChoice = 3;
    for (int i = 0; i < 200; ++i)
    {
        MZone* z = group.chooseZone(10, 64);
        sawA |= z == a;
        sawB |= z == b;
        ASSERT_TRUE(z == a || z == b);
    }
    EXPECT_TRUE(sawA && sawB);

    // With one zone in the cell, every mode must return that zone.
    for (int32_t choice : { 1, 2, 3 })
    {
        group.settings.zoneChoice = choice;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(group.chooseZone(20, 64), only) << choice;
    }
}

TEST(Group, ChoicesOutsideTheRangesFindNothing)
{
    Zones zones;
    MGroup group;
    MZone* wide = zones.make(0, 127);
    MZone* second = zones.make(0, 127);
    group.addZone(wide);
    group.addZone(second);
    group.settings.keyLow = 40;
    group.settings.keyHigh = 80;
    group.settings.velocityLow = 10;
    group.settings.velocityHigh = 100;

    struct Case
    {
        int32_t note, velocity;
    };
    // Points outside the group's own ranges, or outside MIDI's 0..127, give nullptr in every mode,
    // including from the layer walk.
    for (int32_t choice : { 0, 1, 2, 3 })
    {
        group.settings.zoneChoice = choice;
        for (const Case& c : { Case { 39, 64 }, Case { 81, 64 }, Case { 60, 9 }, Case { 60, 101 }, Case { -1, 64 },
                               Case { 128, 64 }, Case { 60, 128 }, Case { 60, -5 }, Case { 1000, 1000 } })
        {
            EXPECT_EQ(group.chooseZone(c.note, c.velocity), nullptr) << c.note << "/" << c.velocity;
            EXPECT_EQ(group.nextLayerZone(c.note, c.velocity), nullptr) << c.note << "/" << c.velocity;
        }
    }
    // Group ranges wider than MIDI: still nothing outside 0..127.
    group.settings.keyLow = -100;
    group.settings.keyHigh = 1000;
    group.settings.velocityLow = -100;
    group.settings.velocityHigh = 1000;
    EXPECT_EQ(group.chooseZone(-1, 64), nullptr);
    EXPECT_EQ(group.chooseZone(60, 200), nullptr);
    EXPECT_TRUE(group.getCell(128, 0).empty());

    // A zone choice with no meaning plays the cell's first zone.
    for (int32_t choice : { 4, -1, 99 })
    {
        group.settings.zoneChoice = choice;
        EXPECT_EQ(group.chooseZone(60, 64), wide) << choice;
    }
}

// The walk returns, one per call, every zone covering the point, in the order they were added. It
// then returns nullptr and resets its index, so the next walk starts over.
TEST(Group, StackWalkYieldsEveryZoneOnceThenStartsOver)
{
    Zones zones;
    MGroup group;
    MZone* a = zones.make(60, 61, 0, 127);
    MZone* b = zones.make(50, 70, 64, 127);
    MZone* c = zones.make(60, 60, 0, 127);
    for (MZone* z : { a, b, c })
        group.addZone(z);

    std::vector<MZone*> walked;
    while (MZone* z = group.nextLayerZone(60, 100))
        walked.push_back(z);
    EXPECT_EQ(walked, (std::vector<MZone*> { a, b, c }));
    EXPECT_EQ(group.getLayerIndex(), 0);
    // At velocity 10, b (velocity 64..127) drops out, leaving a then c.
    EXPECT_EQ(group.nextLayerZone(60, 10), a);
    EXPECT_EQ(group.nextLayerZone(60, 10), c);
    EXPECT_EQ(group.nextLayerZone(60, 10), nullptr);
    EXPECT_EQ(group.nextLayerZone(99, 10), nullptr);
}

// 120 random zones with bounds from -20 to 147, so ranges spill past MIDI; one in seven may stay
// inverted. The fixed seed keeps the case repeatable.
TEST(Group, CellsBuiltOneZoneAtATimeMatchABruteForceMap)
{
    Zones zones;
    MGroup group;
    std::mt19937 random(1234);
    std::uniform_int_distribution<int32_t> value(-20, 147);
    for (int i = 0; i < 120; ++i)
    {
        int32_t k1 = value(random), k2 = value(random), v1 = value(random), v2 = value(random);
        if (i % 7 != 0)  // mostly ordered ranges, sometimes inverted ones
        {
            if (k1 > k2) std::swap(k1, k2);
            if (v1 > v2) std::swap(v1, v2);
        }
        group.addZone(zones.make(k1, k2, v1, v2));
    }
    // The first pass checks the map built zone by zone as zones were added; the second checks it
    // after a full rebuild.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int note = 0; note < 128; ++note)
            for (int velocity = 0; velocity < 128; ++velocity)
                ASSERT_EQ(group.getCell(note, velocity), bruteForceCell(group, note, velocity))
                    << "note " << note << " velocity " << velocity << " pass " << pass;
        group.rebuildZoneMap();
    }

    // A zone's range changed afterwards is picked up by rebuildZoneMap.
    group.getZone(0)->getSettings().keyLow = 0;
    group.getZone(0)->getSettings().keyHigh = 127;
    group.getZone(0)->getSettings().velocityLow = 0;
    group.getZone(0)->getSettings().velocityHigh = 127;
    group.rebuildZoneMap();
    EXPECT_EQ(group.getCell(127, 127).front(), group.getZone(0));
    EXPECT_EQ(group.getCell(0, 0), bruteForceCell(group, 0, 0));
}

// updateZones recomputes every zone's gain, sustain level and pan from the zone's own settings
// together with the group's.
TEST(Group, UpdateZonesAppliesGroupSettingsToEveryZone)
{
    Zones zones;
    MGroup group;
    std::vector<MZone*> added;
    for (int i = 0; i < 3; ++i)
    {
        MZone* z = zones.make(0, 127);
        z->getSettings().gain = float(i) * -3.0f;
        z->getSettings().sustain = -40.0f;
        z->getSettings().pan = 0.8f;
        group.addZone(z);
        added.push_back(z);
    }
    // A group gain of -30 dB silences all three zones, whatever their own gain.
    group.settings.gain = -30.0f;
    group.settings.sustainScale = 2.0f;
    group.settings.pan = 0.5f;
    group.updateZones();
    for (MZone* z : added)
    {
        EXPECT_EQ(z->getGain(), 0.0f);
        EXPECT_FLOAT_EQ(z->getSustainLevel(), powf(10.0f, -10.0f / 20.0f));
        EXPECT_EQ(z->getLeftPanGain(), 0.0f);
        EXPECT_EQ(z->getRightPanGain(), 1.0f);
    }
    // At -29.9 dB every zone sounds again. The zone and group gains add in dB: zone 1 gives
    // 10^((-3 - 29.9) / 20).
    group.settings.gain = -29.9f;
    group.updateZones();
    for (MZone* z : added)
        EXPECT_GT(z->getGain(), 0.0f);
    EXPECT_EQ(added[1]->getGain(), powf(10.0f, (-3.0f - 29.9f) / 20.0f));
}
