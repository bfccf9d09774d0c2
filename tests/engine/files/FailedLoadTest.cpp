// A load that fails leaves the engine exactly as it was: the instrument that
// played goes on playing, its held note included, bit for bit as on a twin
// engine that never saw the failed load; its groups, settings, name and the
// rest stay, hand-overs stamped with its group list still apply, and the
// groups of a later load are seeded as the twin's are.
#include "EngineTestKit.h"
#include "InstrumentWriter.h"
#include "streaming/MDSVoice.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Writer = InstrumentWriter;
constexpr int blockFrames = 256;

Writer::Sample tone(int frames, double step, int seed)
{
    Writer::Sample s;
    for (int i = 0; i < frames; ++i)
        s.data.push_back(static_cast<float>(std::round(std::sin(i * step) * 12000.0 + seed * 7) / 32768.0));
    return s;
}

// A looped zone over every key (a note holds), and a group choosing at random
// between two samples over keys 70 to 80.
Writer::Instrument playingInstrument(bool streaming)
{
    Writer::Instrument in;
    in.name = "Playing";
    in.author = "Before";
    in.notes = "kept";
    in.image = {1, 2, 3};
    in.skin = "<player/>";
    in.strings = {"one", "two"};
    InstrumentSettings& s = in.settings;
    s.polyphony = s.storedPolyphony = 6;
    s.diskStreaming = s.storedDiskStreaming = streaming ? 1 : 0;
    s.streamBufferFrames = s.storedStreamBufferFrames = 512;
    s.gain = -2.0f;
    s.filterType = 1;
    s.filterCutoff = 0.4f;
    in.samples["held"] = tone(6000, 0.031, 1);
    in.samples["a"] = tone(3000, 0.05, 2);
    in.samples["b"] = tone(3000, 0.07, 3);

    Writer::Group held;
    held.name = "Held";
    held.settings.active = 1;
    ZoneSettings looped = Writer::loopedZoneSettings(60, 6000, 1500);
    looped.attack = 4.0f;
    held.zones = {{"held", looped}};
    Writer::Group chosen;
    chosen.name = "Random";
    chosen.settings.active = 1;
    chosen.settings.zoneChoice = 3;
    chosen.zones = {{"a", Writer::zoneSettings(60, 70, 80, 0, 127, 3000)},
                    {"b", Writer::zoneSettings(60, 70, 80, 0, 127, 3000)}};
    in.groups = {held, chosen};
    return in;
}

// What a failing load would have brought: other voices, settings and groups.
Writer::Instrument otherInstrument()
{
    Writer::Instrument in;
    in.name = "Other";
    in.author = "After";
    in.skin = "<other/>";
    in.image = {9, 9};
    InstrumentSettings& s = in.settings;
    s.polyphony = s.storedPolyphony = 3;
    s.diskStreaming = s.storedDiskStreaming = 1;
    s.streamBufferFrames = s.storedStreamBufferFrames = 1024;
    s.gain = 4.0f;
    in.samples["x"] = tone(2000, 0.02, 4);
    in.samples["y"] = tone(2500, 0.03, 5);
    for (int g = 0; g < 3; ++g)
    {
        Writer::Group group;
        group.name = "O" + std::to_string(g);
        group.settings.active = 1;
        group.zones = {{"x", Writer::zoneSettings(60, 0, 63, 0, 127, 2000)},
                       {"y", Writer::zoneSettings(60, 64, 127, 0, 127, 2500)}};
        in.groups.push_back(group);
    }
    return in;
}

// Answers progress, cancelling while asked to, and notes the group list
// generations it sees while a load runs.
class WatchingDelegate : public VRXDelegate
{
public:
    explicit WatchingDelegate(const MInstrument& watched) : engine(watched) {}
    bool loadProgress(float, const std::string&, const std::string&) override
    {
        seenGenerations.push_back(engine.getGroupListGeneration());
        return !cancel || ++calls < 2;
    }
    void activeGroupsChanged() override {}
    void locateMissingSample(const std::string&, char*) override {}
    void settingsChanged() override {}

    const MInstrument& engine;
    bool cancel = false;
    int calls = 0;
    std::vector<uint64_t> seenGenerations;
};

// Everything of an engine that a failed load must leave as it was.
struct EngineState
{
    explicit EngineState(const MInstrument& e)
        : settings(e.getSettings()), name(e.getName()), author(e.getAuthor()), notes(e.getNotes()),
          skin(e.getSkin()), strings(e.getStrings()),
          image(e.getBackgroundImage(), e.getBackgroundImage() + e.getBackgroundImageLength()),
          active(e.getActiveGroups()), current(e.getCurrentGroupIndex()),
          generation(e.getGroupListGeneration()), embeddedFile(e.getEmbeddedSampleFile())
    {
        for (int g = 0; g < e.getNumGroups(); ++g)
        {
            groups.push_back(e.getGroup(g));
            groupRecords.push_back(e.getGroup(g)->settings);
            zones.push_back(e.getGroup(g)->getNumZones());
        }
        for (int v = 0; v < e.getNumVoices(); ++v)
            voices.push_back(e.getVoice(v));
    }

    void expectSame(const EngineState& o) const
    {
        EXPECT_EQ(std::memcmp(&settings, &o.settings, sizeof(settings)), 0);
        EXPECT_EQ(name, o.name);
        EXPECT_EQ(author, o.author);
        EXPECT_EQ(notes, o.notes);
        EXPECT_EQ(skin, o.skin);
        EXPECT_EQ(strings, o.strings);
        EXPECT_EQ(image, o.image);
        EXPECT_EQ(groups, o.groups);
        ASSERT_EQ(groupRecords.size(), o.groupRecords.size());
        for (size_t g = 0; g < groupRecords.size(); ++g)
            EXPECT_EQ(std::memcmp(&groupRecords[g], &o.groupRecords[g], sizeof(GroupSettings)), 0) << g;
        EXPECT_EQ(zones, o.zones);
        EXPECT_EQ(active, o.active);
        EXPECT_EQ(current, o.current);
        EXPECT_EQ(generation, o.generation);
        EXPECT_EQ(voices, o.voices);
        EXPECT_EQ(embeddedFile, o.embeddedFile);
    }

    InstrumentSettings settings;
    std::string name, author, notes, skin;
    std::vector<std::string> strings;
    std::vector<uint8_t> image;
    std::vector<MGroup*> active;
    int32_t current;
    uint64_t generation;
    const void* embeddedFile;
    std::vector<MGroup*> groups;
    std::vector<GroupSettings> groupRecords;
    std::vector<int> zones;
    std::vector<MVoice*> voices;
};

// Two engines that get the same notes and blocks.
struct Twins
{
    explicit Twins(bool streaming)
    {
        for (MInstrument* e : {&tested, &twin})
        {
            e->seedRandom(77);
            // Streaming voices serve a missing refill themselves: the
            // output does not depend on the streaming thread's timing.
            e->setNonRealtime(streaming);
        }
    }

    void both(const std::function<void(MInstrument&)>& step)
    {
        step(tested);
        step(twin);
    }

    void event(uint8_t status, uint8_t data1, uint8_t data2)
    {
        both([&](MInstrument& e) { e.queueMidiEvent(status, 0, data1, data2, 0); });
    }

    // Renders both; the tested engine's peak over the blocks. Every block
    // must be equal bit for bit.
    float render(int blocks)
    {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            std::vector<float> out[2][2];
            int i = 0;
            for (MInstrument* e : {&tested, &twin})
            {
                out[i][0].assign(blockFrames, 0.0f);
                out[i][1].assign(blockFrames, 0.0f);
                float* pair[2] = {out[i][0].data(), out[i][1].data()};
                e->render(pair, 2, blockFrames);
                ++i;
            }
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_EQ(std::memcmp(out[0][c].data(), out[1][c].data(), blockFrames * sizeof(float)), 0)
                    << "block " << b << " channel " << c;
                for (float v : out[0][c])
                    peak = std::max(peak, std::fabs(v));
            }
        }
        return peak;
    }

    MInstrument tested;
    MInstrument twin;
};

struct Failure
{
    const char* what;
    // The failing file, written into the folder; may set a budget.
    std::function<std::string(TempFolder&, std::unique_ptr<BudgetScope>&)> file;
    bool cancel = false;
};

std::string writeBytes(TempFolder& temp, const std::vector<uint8_t>& bytes)
{
    return temp.write("failing.vrx", bytes.data(), bytes.size());
}
} // namespace

TEST(FailedLoad, LeavesTheEngineAsItWasAndItsHeldNotePlaysOn)
{
    Writer::Layout layout;
    const auto other = Writer::toBytes(otherInstrument(), true, &layout);
    const Failure failures[] = {
        {"wrong magic", [&](TempFolder& t, auto&) { auto b = other; b[3] = 'X'; return writeBytes(t, b); }},
        {"version 199", [&](TempFolder& t, auto&) { auto b = other; b[4] = 199; return writeBytes(t, b); }},
        {"cut in its second group",
         [&](TempFolder& t, auto&) {
             return writeBytes(t, {other.begin(), other.begin() + layout.groupSettings[1] + 100});
         }},
        {"a damaged block header",
         [&](TempFolder& t, auto&) { auto b = other; b[static_cast<size_t>(layout.blocks[1])] = 3; return writeBytes(t, b); }},
        {"a voice pool beyond the memory budget",
         [&](TempFolder& t, std::unique_ptr<BudgetScope>& budget) {
             budget = std::make_unique<BudgetScope>(MInstrument::voicePoolBytes(otherInstrument().settings) - 1);
             return writeBytes(t, other);
         }},
        {"zone data beyond the memory budget",
         [&](TempFolder& t, std::unique_ptr<BudgetScope>& budget) {
             budget = std::make_unique<BudgetScope>(MInstrument::voicePoolBytes(otherInstrument().settings) + 3000);
             return writeBytes(t, other);
         }},
        {"cancelled by the delegate", [&](TempFolder& t, auto&) { return writeBytes(t, other); }, true},
        {"a file that cannot be opened", [&](TempFolder& t, auto&) { return t.path() + "/absent.vrx"; }},
    };
    for (const bool streaming : {false, true})
        for (const Failure& f : failures)
        {
            SCOPED_TRACE(std::string(f.what) + (streaming ? ", streaming" : ", from memory"));
            TempFolder temp;
            const std::string playingPath = temp.file("playing.vrx");
            ASSERT_TRUE(Writer::write(playingPath, playingInstrument(streaming), true));
            Twins twins(streaming);
            WatchingDelegate delegate(twins.tested);
            twins.tested.setDelegate(&delegate);
            twins.both([&](MInstrument& e) { ASSERT_TRUE(e.load(playingPath)); });
            // The modulation wheel, which a load resets, and a held note.
            twins.event(0xB0, 1, 100);
            twins.event(0x90, 60, 100);
            ASSERT_GT(twins.render(4), 0.01f);
            const EngineState before(twins.tested);

            std::unique_ptr<BudgetScope> budget;
            const std::string failingPath = f.file(temp, budget);
            delegate.cancel = f.cancel;
            delegate.seenGenerations.clear();
            EXPECT_FALSE(twins.tested.load(failingPath));
            budget.reset();
            delegate.cancel = false;
            const std::vector<uint64_t> seenInFailedLoad = delegate.seenGenerations;
            EngineState(twins.tested).expectSame(before);
            // No controller reset was queued.
            EXPECT_EQ(twins.tested.getNumPendingEvents(), 0u);

            // The held note goes on, then a new note joins it, exactly as on
            // the twin.
            EXPECT_GT(twins.render(6), 0.01f);
            EXPECT_EQ(twins.tested.getControllerValue(1), 100);
            twins.event(0x90, 64, 90);
            EXPECT_GT(twins.render(4), 0.01f);

            // A hand-over stamped with the group list applies to it.
            twins.both([&](MInstrument& e) { e.getControl().postGroupActive(1, false, before.generation); });
            EXPECT_FALSE(twins.tested.isGroupActive(twins.tested.getGroup(1)));
            twins.event(0x80, 60, 0);
            twins.event(0x80, 64, 0);
            twins.render(4);

            // The next load seeds its groups as the twin's (random zone
            // choice), under a generation no list had.
            twins.both([&](MInstrument& e) { ASSERT_TRUE(e.load(playingPath)); });
            EXPECT_NE(twins.tested.getGroupListGeneration(), before.generation);
            for (const uint64_t seen : seenInFailedLoad)
                EXPECT_NE(twins.tested.getGroupListGeneration(), seen);
            for (int n = 0; n < 6; ++n)
            {
                twins.event(0x90, 75, 100);
                twins.render(1);
                twins.event(0x80, 75, 0);
                twins.render(1);
            }
        }
}

TEST(FailedLoad, AHostBlockThatChangedMeanwhileIsTakenByTheInstrumentGivenBack)
{
    // The host prepares for larger blocks while a load runs (the engine's own
    // section for it is not granted then); the load fails: the streaming
    // voices of the instrument given back get rings for the new block, as a
    // successful load's pool would.
    TempFolder temp;
    const std::string playingPath = temp.file("playing.vrx");
    ASSERT_TRUE(Writer::write(playingPath, playingInstrument(true), true));
    const auto other = Writer::toBytes(otherInstrument(), true);
    const std::string otherPath = temp.write("other.vrx", other.data(), other.size());
    MInstrument engine;
    ASSERT_TRUE(engine.load(playingPath));
    constexpr int32_t hostBlock = 4096;
    const auto ringsFit = [&engine](int32_t host) {
        for (int v = 0; v < engine.getNumVoices(); ++v)
        {
            const auto* voice = dynamic_cast<const MDSVoice*>(engine.getVoice(v));
            if (voice == nullptr
                || voice->getRingBlocks() != MInstrument::streamRingBlocks(voice->getAllocatedBlockFrames(), host))
                return false;
        }
        return engine.getNumVoices() > 0;
    };
    ASSERT_TRUE(ringsFit(0));
    ASSERT_FALSE(ringsFit(hostBlock));

    class Preparing : public WatchingDelegate
    {
    public:
        using WatchingDelegate::WatchingDelegate;
        bool loadProgress(float, const std::string&, const std::string&) override
        {
            const_cast<MInstrument&>(engine).setMaximumBlockSize(hostBlock);
            return false;
        }
    } delegate(engine);
    engine.setDelegate(&delegate);
    EXPECT_FALSE(InstrumentFileReader::load(engine, otherPath));
    EXPECT_EQ(engine.getName(), "Playing");
    EXPECT_TRUE(ringsFit(hostBlock));
}
