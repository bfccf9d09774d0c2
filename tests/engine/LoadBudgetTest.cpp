// What a load may cost: the voice pool reserves two stream blocks per voice,
// and zones hold their own sample data (a streaming zone its preload of up to
// B frames, a fully loaded zone its own copy of a block other zones share), so
// the reader keeps a running total, the instrument playing first (it stays in
// memory until the load ends), then the pool, and stops before the pool or a
// zone would take it beyond the budget; such a load fails as a whole:
// nothing of it plays, the instrument loaded before plays on, and a pool
// beyond the budget is not even built. And
// the active group list, which must never allocate when the render activates
// a group, grows geometrically as groups are created.
#include "DemoInstrument.h"
#include "EngineTestKit.h"
#include "files/InstrumentFileReader.h"
#include "InstrumentWriter.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "model/MZone.h"
#include "streaming/MDSVoice.h"
#include "MachineMemory.h"
#include "TempFolder.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace
{
using Writer = InstrumentWriter;

int64_t totalBytesHeld(const MInstrument& engine)
{
    int64_t bytes = 0;
    for (int g = 0; g < engine.getNumGroups(); ++g)
        for (int z = 0; z < engine.getGroup(g)->getNumZones(); ++z)
            bytes += engine.getGroup(g)->getZone(z)->getBytesHeld();
    return bytes;
}

// What the instrument an engine holds counts against the next load's budget
// (it stays in memory until that load ends): its zones' data and its
// streaming voices' blocks as they are.
int64_t instrumentBytes(const MInstrument& engine)
{
    int64_t bytes = totalBytesHeld(engine);
    for (int v = 0; v < engine.getNumVoices(); ++v)
        if (const auto* voice = dynamic_cast<const MDSVoice*>(engine.getVoice(v)))
            bytes += voice->getReservedBytes();
    return bytes;
}

struct BudgetCase
{
    const char* label;
    bool embedded;
    bool streaming;
    bool store16Bit;
    int32_t blockFrames;
    int32_t channels;
    int64_t sampleFrames;
    int32_t loopCrossfade;
    int64_t bytesPerZone;
};

// Thousands of zone records sharing one sample, each asking for the same data.
Writer::Instrument costlyInstrument(const BudgetCase& c, int zoneCount)
{
    Writer::Instrument in;
    in.name = c.label;
    in.settings.polyphony = in.settings.storedPolyphony = 2;
    in.settings.streamBufferFrames = in.settings.storedStreamBufferFrames = c.blockFrames;
    in.settings.diskStreaming = in.settings.storedDiskStreaming = c.streaming ? 1 : 0;
    in.settings.store16Bit = in.settings.storedStore16Bit = c.store16Bit ? 1 : 0;
    Writer::Sample sample;
    sample.channels = c.channels;
    sample.data.assign(static_cast<size_t>(c.sampleFrames * c.channels), 0.25f);
    in.samples["s.wav"] = sample;

    ZoneSettings settings = Writer::loopedZoneSettings(60, c.sampleFrames, 0);
    settings.loopCrossfade = c.loopCrossfade;
    settings.loopStart = c.sampleFrames * 9 / 10;
    Writer::Group costly;
    costly.name = "costly";
    costly.zones.assign(static_cast<size_t>(zoneCount), Writer::Zone {"s.wav", settings});
    Writer::Group after;
    after.name = "after";
    after.zones = {Writer::Zone {"s.wav", settings}};
    in.groups = {costly, after};
    return in;
}
} // namespace

TEST(LoadBudget, ZoneDataBeyondTheBudgetFailsTheLoadAsAWhole)
{
    const std::vector<BudgetCase> cases = {
        // A sample one frame longer than the largest preload: 4 MiB a zone.
        {"largest preload", true, true, true, MInstrument::maxStreamBufferFrames, 2,
         MInstrument::maxStreamBufferFrames + 1, 0, 4 << 20},
        {"float preload, mono", true, true, false, 65536, 1, 65537, 0, 65536 * 4},
        // Every zone copies the one block it shares with the others.
        {"full copies of a shared block", true, false, false, 64, 2, 30000, 0, 30000 * 2 * 4},
        // The loop crossfade source comes on top of the preload.
        {"preload and crossfade source", true, true, true, 4096, 2, 60000, 3, 4096 * 2 * 2 + 48000 * 2 * 4},
        // A loop starting within the crossfade length takes no source.
        {"crossfade without source", true, true, true, 4096, 2, 40000, 3, 4096 * 2 * 2},
        // Zones naming the same WAVE file beside the instrument.
        {"WAVE file preloads", false, true, true, 131072, 2, 131073, 0, 131072 * 2 * 2},
        {"WAVE file copies", false, false, true, 64, 1, 40000, 0, 40000 * 2},
    };
    constexpr int recordCount = 3000;
    constexpr int fitting = 5;
    for (const BudgetCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempFolder temp;
        const Writer::Instrument costly = costlyInstrument(c, recordCount);
        const int64_t pool = MInstrument::voicePoolBytes(costly.settings);
        const std::string path = temp.file("costly.vrx");
        ASSERT_TRUE(Writer::write(path, costly, c.embedded));

        // Room for the instrument playing, the pool, five zones and all but
        // one byte of a sixth: the reading stops there, before the sixth
        // allocates, and the load fails.
        MInstrument engine;
        const int64_t playing = instrumentBytes(engine);
        BudgetScope budget(playing + pool + fitting * c.bytesPerZone + c.bytesPerZone - 1);
        ASSERT_FALSE(engine.load(path));
        ASSERT_EQ(engine.getNumGroups(), 1);
        EXPECT_EQ(engine.getGroup(0)->getName(), "Default Group");
        EXPECT_EQ(engine.getCurrentGroupIndex(), 0);

        // An instrument of six such zones loads whole with a budget of exactly
        // what it takes beside the instrument playing, and fails as a whole
        // with a byte less.
        const std::string smallPath = temp.file("six.vrx");
        ASSERT_TRUE(Writer::write(smallPath, costlyInstrument(c, fitting), c.embedded));
        const int64_t needed = pool + (fitting + 1) * c.bytesPerZone;
        InstrumentFileReader::setZoneMemoryBudget(instrumentBytes(engine) + needed);
        ASSERT_TRUE(engine.load(smallPath));
        ASSERT_EQ(totalZones(engine), fitting + 1);
        EXPECT_EQ(totalBytesHeld(engine), (fitting + 1) * c.bytesPerZone);
        EXPECT_EQ(MInstrument::voicePoolBytes(engine.getSettings()), pool);
        const MGroup& group = *engine.getGroup(0);
        EXPECT_EQ(group.getZone(fitting - 1)->getFramesHeld(), c.streaming ? c.blockFrames : c.sampleFrames);
        EXPECT_EQ(group.getCell(60, 100).size(), static_cast<size_t>(fitting));
        float left = 0.0f;
        float right = 0.0f;
        group.getZone(0)->getFrame(0, left, right);
        EXPECT_NEAR(left, 0.25f, 1e-3f);

        // Loaded again over itself, the six zones playing count too.
        const int64_t held = instrumentBytes(engine);
        EXPECT_GE(held, needed - pool);
        InstrumentFileReader::setZoneMemoryBudget(held + needed - 1);
        ASSERT_FALSE(engine.load(smallPath));
        EXPECT_EQ(engine.getGroup(0), &group);
        EXPECT_EQ(totalZones(engine), fitting + 1);
        EXPECT_EQ(instrumentBytes(engine), held);
        InstrumentFileReader::setZoneMemoryBudget(held + needed);
        ASSERT_TRUE(engine.load(smallPath));
        EXPECT_EQ(totalZones(engine), fitting + 1);
    }
}

TEST(LoadBudget, DemoInstrumentLoadsWholeWithTheMachinesBudget)
{
    const int64_t physical = MachineMemory::physicalBytes();
    EXPECT_GT(physical, 0);
    if (physical > 0)
    {
        EXPECT_EQ(InstrumentFileReader::getZoneMemoryBudget(), physical / 2);
    }

    for (const bool embedded : {true, false})
    {
        SCOPED_TRACE(embedded ? "embedded" : "WAVE files");
        TempFolder temp;
        const Writer::Instrument demo = DemoInstrument::make(embedded);
        size_t records = 0;
        for (const auto& g : demo.groups)
            records += g.zones.size();
        const std::string path = temp.file("demo.vrx");
        ASSERT_TRUE(Writer::write(path, demo, embedded));

        MInstrument engine;
        ASSERT_TRUE(engine.load(path));
        ASSERT_EQ(engine.getNumGroups(), static_cast<int32_t>(demo.groups.size()));
        ASSERT_EQ(static_cast<size_t>(totalZones(engine)), records);

        // Loaded again: the demo playing stays in memory until the load
        // ends, so a budget of exactly what the two reserve (the one playing
        // as it is, the new one's voice pool and zones' data) is enough; a
        // byte less fails the load as a whole.
        const int64_t playing = instrumentBytes(engine);
        const int64_t reserved = totalBytesHeld(engine) + MInstrument::voicePoolBytes(engine.getSettings());
        ASSERT_GT(playing, 0);
        ASSERT_GT(reserved, 0);
        {
            BudgetScope exact(playing + reserved);
            ASSERT_TRUE(engine.load(path));
            EXPECT_EQ(static_cast<size_t>(totalZones(engine)), records);
        }
        {
            BudgetScope short_(playing + reserved - 1);
            const MGroup* before = engine.getGroup(0);
            ASSERT_FALSE(engine.load(path));
            EXPECT_EQ(engine.getGroup(0), before);
            EXPECT_EQ(static_cast<size_t>(totalZones(engine)), records);
            EXPECT_FALSE(engine.getActiveGroups().empty());
        }
        // Into an engine that holds only its first instrument, less.
        {
            MInstrument fresh;
            BudgetScope small(instrumentBytes(fresh) + reserved);
            ASSERT_TRUE(fresh.load(path));
            EXPECT_EQ(static_cast<size_t>(totalZones(fresh)), records);
        }
    }
}

TEST(LoadBudget, AVoicePoolBeyondTheBudgetIsNotBuiltAndFailsTheLoad)
{
    // A file of a few kilobytes may ask for the largest pool: 512 streaming
    // voices of two float blocks of 131,072 stereo frames, 1 GiB. The pool is
    // the first thing the budget pays for; beyond it the load fails before
    // anything is reserved, and the engine keeps its instrument, its pool
    // and its settings as they were: a note plays.
    struct Case
    {
        const char* what;
        int32_t polyphony;
        int32_t frames;
        bool store16Bit;
    } const cases[] = {
        {"the largest float pool", MInstrument::maxPolyphony,
         static_cast<int32_t>(MInstrument::maxTotalStreamFrames / MInstrument::maxPolyphony), false},
        {"a 16-bit pool", 64, 65536, true},
        {"one voice of the largest blocks", 1, MInstrument::maxStreamBufferFrames, false},
    };
    TempFolder temp;
    EngineKit kit;
    Writer::Instrument plain;
    plain.settings.polyphony = plain.settings.storedPolyphony = 3;
    plain.settings.streamBufferFrames = plain.settings.storedStreamBufferFrames = 512;
    Writer::Sample sample;
    sample.data.assign(2000, 0.25f);
    plain.samples["s"] = sample;
    plain.groups.resize(1);
    ZoneSettings looped = Writer::loopedZoneSettings(60, 2000, 0);
    plain.groups[0].zones = {{"s", looped}};
    const std::string plainPath = temp.file("plain.vrx");
    ASSERT_TRUE(Writer::write(plainPath, plain, true));

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kit.engine->load(plainPath));
        const InstrumentSettings before = kit.engine->getSettings();
        const int32_t voicesBefore = kit.engine->getNumVoices();

        Writer::Instrument costly = plain;
        InstrumentSettings& s = costly.settings;
        s.polyphony = s.storedPolyphony = c.polyphony;
        s.streamBufferFrames = s.storedStreamBufferFrames = c.frames;
        s.store16Bit = s.storedStore16Bit = c.store16Bit ? 1 : 0;
        s.diskStreaming = s.storedDiskStreaming = 1;
        const int64_t pool = MInstrument::voicePoolBytes(s);
        EXPECT_EQ(pool, int64_t {c.polyphony} * 2 * c.frames * 2 * (c.store16Bit ? 2 : 4));
        const std::string path = temp.file("pool.vrx");
        ASSERT_TRUE(Writer::write(path, costly, true));

        {
            BudgetScope budget(pool - 1);
            ASSERT_FALSE(kit.engine->load(path));
            EXPECT_EQ(kit.engine->getNumGroups(), 1);
            EXPECT_EQ(kit.engine->getNumVoices(), voicesBefore);
            const InstrumentSettings& after = kit.engine->getSettings();
            EXPECT_EQ(std::memcmp(&after, &before, sizeof(before)), 0);
            kit.noteOn(60, 100);
            kit.render(64, 2);
            EXPECT_EQ(kit.playingVoices(), 1);
            kit.engine->stopAllVoices();
        }
        // The next load works as usual.
        ASSERT_TRUE(kit.engine->load(plainPath));
        EXPECT_EQ(kit.engine->getNumVoices(), 3);
        kit.noteOn(60, 100);
        kit.render(64, 2);
        EXPECT_EQ(kit.playingVoices(), 1);
        kit.engine->stopAllVoices();
    }
}

TEST(LoadBudget, PreloadsOfShortSamplesHoldOnlyTheirSample)
{
    // A small file of a hundred zones sharing a one-frame block, with the
    // largest stream blocks: each zone's preload holds that one frame, not
    // B frames, looped or not.
    for (const int32_t playMode : {0, 2})
    {
        SCOPED_TRACE(playMode);
        Writer::Instrument in;
        in.settings.polyphony = in.settings.storedPolyphony = 2;
        in.settings.streamBufferFrames = in.settings.storedStreamBufferFrames = MInstrument::maxStreamBufferFrames;
        Writer::Sample one;
        one.channels = 2;
        one.data = {0.25f, -0.25f};
        in.samples["one"] = one;
        ZoneSettings z = Writer::zoneSettings(60, 0, 127, 0, 127, 1);
        z.playMode = playMode;
        z.loopCrossfade = 1;
        Writer::Group g;
        g.name = "many";
        g.zones.assign(100, Writer::Zone {"one", z});
        in.groups = {g};
        TempFolder temp;
        const std::string path = temp.file("one-frame.vrx");
        ASSERT_TRUE(Writer::write(path, in, true));

        MInstrument engine;
        ASSERT_TRUE(engine.load(path));
        ASSERT_EQ(totalZones(engine), 100);
        EXPECT_EQ(totalBytesHeld(engine), 100 * 2 * 2);
        float left = 0.0f, right = 0.0f;
        engine.getGroup(0)->getZone(99)->getFrame(0, left, right);
        EXPECT_EQ(left, 0.25f);
        EXPECT_EQ(right, -0.25f);
        engine.getGroup(0)->getZone(99)->getFrame(MInstrument::maxStreamBufferFrames - 1, left, right);
        EXPECT_EQ(left, playMode == 2 ? 0.25f : 0.0f);
    }
}

TEST(LoadBudget, ZoneRefusesASampleBeyondItsAllowance)
{
    TempFolder temp;
    Writer::Sample sample;
    sample.channels = 2;
    sample.data.assign(2000, 0.5f);
    Writer::Instrument in;
    in.samples["s.wav"] = sample;
    in.groups.resize(1);
    in.groups[0].zones = {Writer::Zone {"s.wav", Writer::zoneSettings(60, 0, 127, 0, 127, 1000)}};
    ASSERT_TRUE(Writer::write(temp.file("i.vrx"), in, false));
    const std::string wave = temp.file("s.wav");

    MZone::MemoryPlan plan;
    plan.streaming = false;
    plan.store16Bit = true;
    EXPECT_EQ(MZone::dataBytesFor(plan, 2, 1000), 4000);
    plan.byteAllowance = 3999;
    MZone refused(nullptr, plan, wave, nullptr, 0);
    EXPECT_FALSE(refused.isLoaded());
    EXPECT_TRUE(refused.isOverAllowance());
    EXPECT_EQ(refused.getBytesHeld(), 0);

    plan.byteAllowance = 4000;
    MZone taken(nullptr, plan, wave, nullptr, 0);
    EXPECT_TRUE(taken.isLoaded());
    EXPECT_FALSE(taken.isOverAllowance());
    EXPECT_EQ(taken.getBytesHeld(), 4000);

    // A streaming zone holds B frames at most, and never more than its
    // sample; a length no memory could hold saturates.
    plan.streaming = true;
    plan.blockFrames = 1 << 20;
    plan.store16Bit = false;
    EXPECT_EQ(MZone::dataBytesFor(plan, 2, 1), 8);
    EXPECT_EQ(MZone::dataBytesFor(plan, 2, 5000000), int64_t {8} << 20);
    plan.streaming = false;
    EXPECT_EQ(MZone::dataBytesFor(plan, 2, INT64_MAX / 2), INT64_MAX);
}

TEST(LoadBudget, ActiveListGrowsGeometricallyAndKnowsItsMembers)
{
    MInstrument engine;
    engine.deleteGroups();
    size_t growths = 0;
    size_t capacity = engine.getActiveGroups().capacity();
    constexpr int groupCount = 5000;
    for (int i = 0; i < groupCount; ++i)
    {
        MGroup* group = engine.createGroup("g");
        // A stored flag says nothing about the list.
        group->settings.active = 1;
        EXPECT_FALSE(engine.isGroupActive(group));
        ASSERT_GE(engine.getActiveGroups().capacity(), static_cast<size_t>(engine.getNumGroups()));
        if (engine.getActiveGroups().capacity() != capacity)
        {
            ++growths;
            capacity = engine.getActiveGroups().capacity();
        }
        if (i % 2 == 0)
            engine.activateGroup(group);
    }
    EXPECT_LT(growths, 20u);
    EXPECT_EQ(engine.getActiveGroups().size(), static_cast<size_t>(groupCount / 2));

    // Activating twice lists once; the list keeps activation order.
    MGroup* first = engine.getGroup(0);
    MGroup* third = engine.getGroup(2);
    engine.activateGroup(first);
    EXPECT_EQ(engine.getActiveGroups().size(), static_cast<size_t>(groupCount / 2));
    engine.deactivateGroup(first);
    EXPECT_FALSE(engine.isGroupActive(first));
    EXPECT_EQ(first->settings.active, 0);
    EXPECT_EQ(engine.getActiveGroups().front(), third);
    engine.deactivateGroup(first);
    EXPECT_EQ(engine.getActiveGroups().size(), static_cast<size_t>(groupCount / 2 - 1));
    engine.activateGroup(first);
    EXPECT_TRUE(engine.isGroupActive(first));
    EXPECT_EQ(engine.getActiveGroups().back(), first);

    engine.deactivateAllGroups();
    EXPECT_TRUE(engine.getActiveGroups().empty());
    EXPECT_FALSE(engine.isGroupActive(first));
    EXPECT_FALSE(engine.isGroupActive(third));
    engine.activateGroup(third);
    ASSERT_EQ(engine.getActiveGroups().size(), 1u);
    EXPECT_EQ(engine.getActiveGroups().front(), third);
}

TEST(LoadBudget, ManyGroupsStoredActiveLoadActiveInFileOrder)
{
    TempFolder temp;
    Writer::Instrument in;
    in.settings.polyphony = in.settings.storedPolyphony = 2;
    constexpr int groupCount = 20000;
    in.groups.resize(groupCount);
    for (int g = 0; g < groupCount; ++g)
    {
        in.groups[static_cast<size_t>(g)].settings.active = g == 1 ? 0 : 1;
        // By hand only: the load's controller resets, which run the
        // activation rules, leave the groups as stored.
        in.groups[static_cast<size_t>(g)].settings.activation = 5;
    }
    const auto bytes = Writer::toBytes(in, true);
    MInstrument engine;
    ASSERT_TRUE(engine.load(temp.write("groups.vrx", bytes.data(), bytes.size())));
    ASSERT_EQ(engine.getNumGroups(), groupCount);
    const auto& active = engine.getActiveGroups();
    ASSERT_EQ(active.size(), static_cast<size_t>(groupCount - 1));
    EXPECT_EQ(active[0], engine.getGroup(0));
    EXPECT_EQ(active[1], engine.getGroup(2));
    EXPECT_EQ(active.back(), engine.getGroup(groupCount - 1));
    EXPECT_FALSE(engine.isGroupActive(engine.getGroup(1)));
    EXPECT_TRUE(engine.isGroupActive(engine.getGroup(groupCount - 1)));
}
