// Instrument files whose records are cheap on disk but would be costly in the
// zone maps: many groups, and many wide zones sharing one embedded block. The
// maps hold nothing for groups without zones, a note's cells only once a zone
// covers it, and a load stops before the maps of all groups would outgrow
// InstrumentFileReader::maxCellSlots; such a load fails as a whole: nothing
// of it plays, and the instrument loaded before plays on.
#include "EngineTestKit.h"
#include "files/InstrumentFileReader.h"
#include "InstrumentWriter.h"
#include "streaming/MDSVoice.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "model/MZone.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using Writer = InstrumentWriter;

// One mono frame, fully loaded: a zone costs its object and little else, so
// what a load builds is mostly zone-map cells.
Writer::Instrument sharedBlockInstrument()
{
    Writer::Instrument in;
    in.name = "M";
    in.settings.polyphony = in.settings.storedPolyphony = 2;
    in.settings.streamBufferFrames = in.settings.storedStreamBufferFrames = 64;
    in.settings.diskStreaming = in.settings.storedDiskStreaming = 0;
    Writer::Sample one;
    one.data = {0.5f};
    in.samples["s"] = one;
    return in;
}

Writer::Zone zoneOver(int32_t keyLow, int32_t keyHigh, int32_t velocityLow, int32_t velocityHigh)
{
    return {"s", Writer::zoneSettings(60, keyLow, keyHigh, velocityLow, velocityHigh, 1)};
}

std::string writeFile(const TempFolder& temp, const Writer::Instrument& in)
{
    const auto bytes = Writer::toBytes(in, true);
    return temp.write("m.vrx", bytes.data(), bytes.size());
}

int64_t totalCellSlots(const MInstrument& engine)
{
    int64_t slots = 0;
    for (int g = 0; g < engine.getNumGroups(); ++g)
        slots += engine.getGroup(g)->getCellSlots();
    return slots;
}
} // namespace

TEST(HostileMemory, GroupCellsCostNothingUntilAZoneCoversThem)
{
    MGroup group;
    EXPECT_EQ(group.getCellSlots(), 0);
    EXPECT_TRUE(group.getCell(60, 100).empty());
    EXPECT_EQ(group.chooseZone(60, 100), nullptr);
    EXPECT_EQ(group.nextLayerZone(60, 100), nullptr);

    const ZoneSettings narrow = Writer::zoneSettings(60, 60, 61, 0, 9, 1);
    const int64_t expected = group.cellSlotsFor(narrow);
    auto* zone = new MZone(nullptr, MZone::MemoryPlan {}, std::string(), nullptr, 0);
    zone->getSettings() = narrow;
    ASSERT_TRUE(group.addZone(zone));
    EXPECT_EQ(group.getCellSlots(), expected);
    // Two notes' rows and twenty entries: nothing like the whole map.
    EXPECT_LT(expected, 1000);
    EXPECT_EQ(group.getCell(61, 9).size(), 1u);
    EXPECT_TRUE(group.getCell(62, 9).empty());
    EXPECT_TRUE(group.getCell(60, 10).empty());
    EXPECT_EQ(group.chooseZone(62, 0), nullptr);

    // An empty range takes nothing.
    const ZoneSettings inverted = Writer::zoneSettings(60, 70, 69, 0, 127, 1);
    EXPECT_EQ(group.cellSlotsFor(inverted), 0);

    group.clearZones();
    EXPECT_EQ(group.getCellSlots(), 0);
    EXPECT_TRUE(group.getCell(61, 9).empty());
}

TEST(HostileMemory, TensOfThousandsOfGroupRecordsLoadWithSmallMaps)
{
    // Every other group holds one single-cell zone, the rest none: a group
    // without zones holds no cells, one with a single-cell zone one note's row.
    TempFolder temp;
    constexpr int groupCount = 24000;
    Writer::Instrument in = sharedBlockInstrument();
    in.groups.resize(groupCount);
    for (int g = 0; g < groupCount; g += 2)
        in.groups[static_cast<size_t>(g)].zones = {zoneOver(g % 128, g % 128, 1, 1)};

    MInstrument engine;
    ASSERT_TRUE(engine.load(writeFile(temp, in)));
    ASSERT_EQ(engine.getNumGroups(), groupCount);
    EXPECT_EQ(totalZones(engine), groupCount / 2);
    for (int g = 0; g < groupCount; ++g)
    {
        const MGroup& group = *engine.getGroup(g);
        if (g % 2 != 0)
            ASSERT_EQ(group.getCellSlots(), 0) << g;
        else
            ASSERT_LT(group.getCellSlots(), 1000) << g;
    }
    const MGroup& last = *engine.getGroup(groupCount - 2);
    EXPECT_EQ(last.getCell((groupCount - 2) % 128, 1).size(), 1u);
    EXPECT_TRUE(last.getCell((groupCount - 2) % 128, 2).empty());
}

TEST(HostileMemory, ManyFullRangeZonesSharingOneBlockFailTheLoadAsAWhole)
{
    // About a thousand zones over every key and velocity reach the bound.
    // The load stops before the zone that would pass it and fails: nothing of
    // the instrument plays, the one loaded before stays, and the next load
    // works as usual.
    const int32_t fullRange = MGroup::numNotes * MGroup::numVelocities;
    const auto fitting = static_cast<int32_t>(InstrumentFileReader::maxCellSlots / fullRange);
    struct Case
    {
        const char* what;
        int32_t wideZones;
        bool whole;
    } const cases[] = {
        {"a hundred zones fewer than the bound", fitting - 100, true},
        {"64 zones beyond the bound", fitting + 64, false},
    };
    TempFolder temp;
    EngineKit kit;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Writer::Instrument in = sharedBlockInstrument();
        Writer::Group kept;
        kept.name = "kept";
        kept.zones = {zoneOver(0, 127, 0, 127)};
        kept.zones[0].settings.playMode = 2;  // sounds while held
        Writer::Group wide;
        wide.name = "wide";
        wide.zones.assign(static_cast<size_t>(c.wideZones), zoneOver(0, 127, 0, 127));
        for (auto& zone : wide.zones)
            zone.settings.playMode = 2;
        Writer::Group after;
        after.name = "after";
        after.zones = {zoneOver(0, 0, 0, 0)};
        in.groups = {kept, wide, after};

        const MGroup* before = kit.engine->getGroup(0);
        const int zonesBefore = totalZones(*kit.engine);
        ASSERT_EQ(kit.engine->load(writeFile(temp, in)), c.whole);
        if (c.whole)
        {
            EXPECT_EQ(totalZones(*kit.engine), c.wideZones + 2);
            EXPECT_LE(totalCellSlots(*kit.engine), InstrumentFileReader::maxCellSlots);
        }
        else
        {
            EXPECT_EQ(kit.engine->getGroup(0), before);
            EXPECT_EQ(totalZones(*kit.engine), zonesBefore);
        }
        // The loaded instrument plays: the first case's, also after the second.
        kit.noteOn(60, 100);
        kit.render(64, 2);
        EXPECT_GT(kit.playingVoices(), 0);
        kit.engine->stopAllVoices();
    }
    Writer::Instrument plain = sharedBlockInstrument();
    plain.groups.resize(1);
    plain.groups[0].zones = {zoneOver(0, 127, 0, 127)};
    plain.groups[0].zones[0].settings.playMode = 2;
    ASSERT_TRUE(kit.engine->load(writeFile(temp, plain)));
    kit.noteOn(60, 100);
    kit.render(64, 2);
    EXPECT_EQ(kit.playingVoices(), 1);
}

TEST(HostileMemory, LargeInstrumentLoadsWhole)
{
    // Far beyond a large real instrument: 64 groups over the whole keyboard,
    // each with a zone per key and velocity half (16,384 zones in all).
    TempFolder temp;
    Writer::Instrument in = sharedBlockInstrument();
    in.groups.resize(64);
    for (auto& g : in.groups)
        for (int32_t key = 0; key < 128; ++key)
        {
            g.zones.push_back(zoneOver(key, key, 0, 63));
            g.zones.push_back(zoneOver(key, key, 64, 127));
        }
    MInstrument engine;
    ASSERT_TRUE(engine.load(writeFile(temp, in)));
    ASSERT_EQ(engine.getNumGroups(), 64);
    EXPECT_EQ(totalZones(engine), 64 * 256);
    EXPECT_LT(totalCellSlots(engine), InstrumentFileReader::maxCellSlots / 2);
    const MGroup& g = *engine.getGroup(63);
    EXPECT_EQ(g.getCell(5, 63).front(), g.getZone(10));
    EXPECT_EQ(g.getCell(5, 64).front(), g.getZone(11));
}

namespace
{
// Bytes of address space the process has now.
int64_t addressSpaceBytes()
{
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    const bool read = std::fscanf(statm, "%ld", &pages) == 1;
    std::fclose(statm);
    return read ? static_cast<int64_t>(pages) * sysconf(_SC_PAGESIZE) : -1;
}

// Loads the file with 128 MB of address space to spare, then, with the space
// given back (the load may have used up the spare), plays every note, loads
// and plays the next instrument and leaves the process: code 0 when all went
// as it should.
[[noreturn]] void loadAndPlayInLimitedAddressSpace(const std::string& path, const std::string& nextPath)
{
    EngineKit kit;
    rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(3);
    const rlim_t unlimited = limit.rlim_cur;
    const int64_t room = addressSpaceBytes() + (int64_t {128} << 20);
    limit.rlim_cur = static_cast<rlim_t>(room);
    if (room <= 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(3);
    const bool loaded = kit.engine->load(path);
    limit.rlim_cur = unlimited;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(3);

    if (loaded && kit.engine->getNumVoices() != MInstrument::maxPolyphony)
        std::_Exit(4);
    int withBlocks = 0;
    for (int i = 0; i < kit.engine->getNumVoices(); ++i)
        if (const auto* voice = dynamic_cast<const MDSVoice*>(kit.engine->getVoice(i)))
            withBlocks += voice->hasBlocks() ? 1 : 0;
    // The limit must have left some voices without blocks, or nothing was tried.
    if (loaded && (withBlocks == 0 || withBlocks == MInstrument::maxPolyphony))
        std::_Exit(5);
    for (int note = 0; note < 128; ++note)
        kit.noteOn(note, 100);
    for (int block = 0; block < 4; ++block)
        kit.render(256, 2);

    if (!kit.engine->load(nextPath) || kit.engine->getNumVoices() != 2)
        std::_Exit(6);
    kit.noteOn(60, 100);
    kit.render(256, 2);
    if (kit.playingVoices() != 1)
        std::_Exit(7);
    std::fputs(loaded ? "loaded\n" : "failed cleanly\n", stderr);
    std::_Exit(0);
}
} // namespace

TEST(HostileMemory, VoicePoolBeyondTheMemoryFailsCleanly)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a limited address space is the sanitizer's own business";
#else
    // The largest pool a file may ask for: 512 streaming voices of two float
    // blocks of 131,072 stereo frames, 1 GiB. With room for about a tenth of
    // it, the load either builds the pool with voices that have no blocks
    // (they refuse streaming zones) or fails; nothing crashes, and the next
    // load works.
    TempFolder temp;
    Writer::Instrument in = sharedBlockInstrument();
    in.settings.storedPolyphony = MInstrument::maxPolyphony;
    in.settings.storedStreamBufferFrames =
        static_cast<int32_t>(MInstrument::maxTotalStreamFrames / MInstrument::maxPolyphony);
    in.settings.storedDiskStreaming = 1;
    in.settings.storedStore16Bit = 0;
    in.settings.store16Bit = 0;
    Writer::Group g;
    g.zones = {zoneOver(0, 127, 0, 127)};
    g.zones[0].settings.playMode = 2;
    in.groups = {g};
    const std::string path = writeFile(temp, in);
    Writer::Instrument next = sharedBlockInstrument();
    next.groups = {g};
    const auto nextBytes = Writer::toBytes(next, true);
    const std::string nextPath = temp.write("next.vrx", nextBytes.data(), nextBytes.size());

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both a load that gets the blocks of some voices and one that cannot
    // even build the pool are clean outcomes.
    EXPECT_EXIT(loadAndPlayInLimitedAddressSpace(path, nextPath), ::testing::ExitedWithCode(0),
                "loaded|failed cleanly");
#endif
}
