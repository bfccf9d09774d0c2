// Host parameters in-process: the tree, what each parameter writes, the
// ranges' skew, group parameters against the loaded instrument's groups, the
// one-way direction (loads never change parameter values) and writes that
// meet a busy engine.
#include "control/EngineControl.h"
#include "parameters/CZOLBoolParameter.h"
#include "parameters/CZOLGroupParameter.h"
#include "parameters/CZOLParameter.h"
#include "files/InstrumentFileReader.h"
#include "model/MGroup.h"
#include "model/MZone.h"
#include "ProcessorFixture.h"
#include <cstring>
#include <set>
#include <vector>

namespace
{
// Counts the engine's callbacks; installed in place of the processor.
class CountingDelegate : public VRXDelegate
{
public:
    bool loadProgress(float, const std::string&, const std::string&) override { return true; }
    void activeGroupsChanged() override { ++activeGroupChanges; }
    void locateMissingSample(const std::string&, char*) override {}
    void settingsChanged() override { ++settingsChanges; }
    int settingsChanges = 0;
    int activeGroupChanges = 0;
};

// Copies the engine's InstrumentSettings as raw bytes, so a test can check that a write changed
// only one field's bytes.
std::vector<uint8_t> settingsBytes(const MInstrument& engine)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&engine.getSettings());
    return std::vector<uint8_t>(p, p + sizeof(InstrumentSettings));
}

std::vector<uint8_t> groupBytes(const MGroup& group)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&group.settings);
    return std::vector<uint8_t>(p, p + sizeof(GroupSettings));
}
}

class ParameterTest : public ProcessorFixture
{
};

// Checks the parameter count, that every parameter is ranged, automatable and has a distinct ID,
// then spot-checks names, one ID and the shape of the parameter tree.
TEST_F(ParameterTest, TreeHoldsNinetyThreeParametersWithUniqueIds)
{
    CZOL processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ(parameters.size(), 93);
    std::set<juce::String> ids;
    for (auto* parameter : parameters)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        // set::insert returns false in .second for an ID already seen, so any duplicate fails here
        // and the stream names it.
        EXPECT_TRUE(ids.insert(ranged->getParameterID()).second) << ranged->getParameterID();
        EXPECT_TRUE(parameter->isAutomatable());
    }
    EXPECT_EQ(parameters[0]->getName(100), "Gain");
    EXPECT_EQ(parameters[2]->getName(100), "Glide Time");
    EXPECT_EQ(parameters[23]->getName(100), "Group 1 Gain");
    EXPECT_EQ(parameters[92]->getName(100), "Group 10 Release");
    // The last group parameter's ID is the group's zero-based index, a space and its code: "Group
    // 10 Release" becomes "9 104".
    EXPECT_EQ(dynamic_cast<juce::RangedAudioParameter*>(parameters[92])->getParameterID(), "9 104");

    const auto& tree = processor.getParameterTree();
    const auto groups = tree.getSubgroups(false);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0]->getID(), "instrument");
    EXPECT_EQ(groups[1]->getName(), "Effect Parameters");
    const auto groupTen = groups[2]->getSubgroups(false);
    ASSERT_EQ(groupTen.size(), 10);
    EXPECT_EQ(groupTen[9]->getID(), "Group 10 ");
    EXPECT_EQ(groupTen[9]->getName(), "Group 10  Parameters");
    EXPECT_EQ(groupTen[0]->getSeparator(), "-");
}

TEST_F(ParameterTest, EveryInstrumentAndEffectParameterWritesExactlyItsField)
{
    struct Row
    {
        const char* id;
        size_t offset;
        bool isSwitch;
    };
    // Each row gives a parameter ID, the byte offset of its 4-byte field in InstrumentSettings,
    // and whether the field is an int32 switch (0 or 1) rather than a float.
    const Row rows[] = {
        { "2", 48, false },    { "3", 52, false },    { "1", 44, false },    { "10", 96, false },
        { "4", 68, false },    { "5", 72, false },    { "200", 108, true },  { "400", 112, false },
        { "401", 116, false }, { "402", 120, false }, { "201", 136, true },  { "405", 140, false },
        { "406", 148, false }, { "407", 152, false }, { "202", 156, true },  { "409", 164, false },
        { "408", 160, false }, { "410", 168, false }, { "203", 172, true },  { "411", 176, false },
        { "412", 180, false }, { "413", 184, false }, { "414", 188, false },
    };

    CZOL processor;
    CountingDelegate counter;
    // The counting delegate replaces the processor's so settingsChanged calls can be counted. It
    // is declared after the processor and so destroyed first, which is why the processor is put
    // back at the end.
    processor.engine.setDelegate(&counter);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.id);
        auto* parameter = parameterWithId(processor, row.id);
        ASSERT_NE(parameter, nullptr);
        const auto before = settingsBytes(processor.engine);
        counter.settingsChanges = 0;

        // Switches are turned fully on. Floats get a value between the range's ends, so the plain
        // value is unlikely to equal the field's existing bytes.
        parameter->setValueNotifyingHost(row.isSwitch ? 1.0f : 0.37f);

        const auto after = settingsBytes(processor.engine);
        // Every byte outside the row's 4-byte window must be unchanged, so a write that touches a
        // neighbouring field fails here.
        for (size_t i = 0; i < after.size(); ++i)
        {
            if (i < row.offset || i >= row.offset + 4)
            {
                ASSERT_EQ(before[i], after[i]) << "byte " << i;
            }
        }
        // The field itself must change. A parameter whose converted value equals the stored
        // default would fail this check even if it were wired correctly.
        EXPECT_NE(std::memcmp(before.data() + row.offset, after.data() + row.offset, 4), 0);
        if (row.isSwitch)
        {
            int32_t value;
            std::memcpy(&value, after.data() + row.offset, 4);
            // A switch stores 1 when set at normalised 1.0, and 0 after being set back to 0.0.
            EXPECT_EQ(value, 1);
            parameter->setValueNotifyingHost(0.0f);
            std::memcpy(&value, settingsBytes(processor.engine).data() + row.offset, 4);
            EXPECT_EQ(value, 0);
        }
        else
        {
            float value;
            std::memcpy(&value, after.data() + row.offset, 4);
            // Exact equality: the engine stores the parameter's converted plain value unchanged,
            // with no further scaling.
            EXPECT_EQ(value, parameter->convertFrom0to1(0.37f));
        }
        // At least one settingsChanged callback follows each write. The count is reset before each
        // row.
        EXPECT_GE(counter.settingsChanges, 1);
    }
    processor.engine.setDelegate(&processor);
}

TEST_F(ParameterTest, SkewedRangesAndGlideTimeInMilliseconds)
{
    CZOL processor;
    auto& settings = processor.engine.getSettings();

    // A normalised 0.5 on this skewed range gives 0.03125, not the range's midpoint. Parameter "1"
    // (glide time) maps the same way.
    parameterWithId(processor, "10")->setValueNotifyingHost(0.5f);
    EXPECT_FLOAT_EQ(settings.filterCutoff, 0.03125f);
    parameterWithId(processor, "1")->setValueNotifyingHost(0.5f);
    EXPECT_FLOAT_EQ(settings.glideTime, 0.03125f);

    // The value is stored as it stands: 0.25 ms, not 250.
    auto* glide = dynamic_cast<CZOLParameter*>(parameterWithId(processor, "1"));
    ASSERT_NE(glide, nullptr);
    // Assigning through AudioParameterFloat takes a plain value, not a normalised one, so 0.25
    // reaches glideTime as 0.25.
    static_cast<juce::AudioParameterFloat&>(*glide) = 0.25f;
    EXPECT_NEAR(settings.glideTime, 0.25f, 1.0e-6f);

    // Linear ranges keep skew 1; "Delay Time" spans 0 to 8 seconds.
    parameterWithId(processor, "405")->setValueNotifyingHost(0.5f);
    // With skew 1, a normalised 0.5 lands halfway: 0.5 × 8 s = 4 s.
    EXPECT_FLOAT_EQ(settings.delayTime, 4.0f);
    parameterWithId(processor, "2")->setValueNotifyingHost(0.0f);
    // Normalised 0 gives the start of the gain range, -60.
    EXPECT_FLOAT_EQ(settings.gain, -60.0f);
}

TEST_F(ParameterTest, ConstructionWritesNoDefaultAndLoadsKeepParameterValues)
{
    {
        CZOL processor;
        MInstrument fresh;
        // Constructing the processor and its parameters leaves the engine's settings
        // byte-identical to a default MInstrument, so no parameter pushed its default into the
        // engine.
        EXPECT_EQ(settingsBytes(processor.engine), settingsBytes(fresh));
    }

    auto processor = makeLoaded();
    const juce::String path = processor->getCurrentPath();
    MInstrument reference;
    ASSERT_TRUE(InstrumentFileReader::load(reference, path.toStdString()));
    // After a load, the engine holds exactly what the file reader produces for the same path.
    EXPECT_EQ(settingsBytes(processor->engine), settingsBytes(reference));
    // Parameter "5" reports a plain value of 1.0 after the load.
    EXPECT_FLOAT_EQ(parameterWithId(*processor, "5")->convertFrom0to1(parameterWithId(*processor, "5")->getValue()),
                    1.0f);

    // A value the host set stays the parameter's across the next load, while
    // the engine takes the file's.
    parameterWithId(*processor, "2")->setValueNotifyingHost(0.25f);
    const float hostGain = parameterWithId(*processor, "2")->convertFrom0to1(0.25f);
    EXPECT_FLOAT_EQ(processor->engine.getSettings().gain, hostGain);
    // Loads instrument 1 and waits for it. The engine must then match the second file, while the
    // host's gain parameter keeps 0.25.
    processor->loadInstrument(1, {}, {}, false);
    ASSERT_TRUE(processor->waitForLoads(10000));
    ASSERT_TRUE(processor->hasLoadSucceeded());
    MInstrument second;
    ASSERT_TRUE(InstrumentFileReader::load(second, processor->getCurrentPath().toStdString()));
    EXPECT_EQ(settingsBytes(processor->engine), settingsBytes(second));
    // The parameter value is untouched by the load, although the engine's gain now comes from the
    // file.
    EXPECT_FLOAT_EQ(parameterWithId(*processor, "2")->getValue(), 0.25f);
}

TEST_F(ParameterTest, GroupParametersFollowTheLoadedInstrumentsGroups)
{
    auto processor = makeLoaded();
    auto& engine = processor->engine;
    // The loaded instrument has exactly two groups, so group parameters with index 2 or higher
    // have no group to write.
    ASSERT_EQ(engine.getNumGroups(), 2);
    CountingDelegate counter;
    engine.setDelegate(&counter);

    const auto first = groupBytes(*engine.getGroup(0));
    const auto second = groupBytes(*engine.getGroup(1));
    MZone* zone = engine.getGroup(1)->getZone(0);
    ASSERT_NE(zone, nullptr);
    const float zoneGainBefore = zone->getGain();

    // Group 3 does not exist in this instrument: nothing is written.
    const int refreshesBefore = counter.settingsChanges;
    // Index 2 names a third group, which does not exist here. Neither group's bytes change, yet
    // settingsChanged still fires once.
    parameterWithId(*processor, "2 100")->setValueNotifyingHost(0.2f);
    EXPECT_EQ(groupBytes(*engine.getGroup(0)), first);
    EXPECT_EQ(groupBytes(*engine.getGroup(1)), second);
    EXPECT_EQ(counter.settingsChanges, refreshesBefore + 1);

    // Group 2's gain is written and its zones follow (when voices next play them).
    auto* gain = parameterWithId(*processor, "1 100");
    gain->setValueNotifyingHost(0.5f);
    EXPECT_FLOAT_EQ(engine.getGroup(1)->settings.gain, gain->convertFrom0to1(0.5f));
    // A zone's gain is derived from its group's gain only when its coefficients are refreshed.
    // Without this call the zone would still show the old gain.
    zone->refreshCoefficients();
    EXPECT_NE(zone->getGain(), zoneGainBefore);
    EXPECT_EQ(groupBytes(*engine.getGroup(0)), first);
    EXPECT_EQ(counter.settingsChanges, refreshesBefore + 2);

    // Each code writes its own field.
    struct Row
    {
        const char* id;
        size_t offset;
    };
    // Each row pairs a group parameter ID for group 0 with the byte offset of its 4-byte float in
    // GroupSettings.
    const Row rows[] = { { "0 106", 84 }, { "0 107", 92 }, { "0 101", 32 },
                         { "0 102", 36 }, { "0 103", 40 }, { "0 104", 44 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.id);
        const auto before = groupBytes(*engine.getGroup(0));
        auto* parameter = parameterWithId(*processor, row.id);
        parameter->setValueNotifyingHost(0.9f);
        const auto after = groupBytes(*engine.getGroup(0));
        for (size_t i = 0; i < after.size(); ++i)
        {
            if (i < row.offset || i >= row.offset + 4)
            {
                ASSERT_EQ(before[i], after[i]) << "byte " << i;
            }
        }
        float value;
        std::memcpy(&value, after.data() + row.offset, 4);
        EXPECT_FLOAT_EQ(value, parameter->convertFrom0to1(0.9f));
    }
    // Restores the processor as delegate before the local counter goes out of scope.
    engine.setDelegate(processor.get());
}

TEST_F(ParameterTest, GroupCodeIsReadFromTheIdentifier)
{
    // codeOfIdentifier reads the number after the spaces that follow the index. Trailing
    // characters are ignored ("107x" gives 107), no digits gives 0, and empty or all-space input
    // gives -1.
    EXPECT_EQ(CZOLGroupParameter::codeOfIdentifier("0 100"), 100);
    EXPECT_EQ(CZOLGroupParameter::codeOfIdentifier("9 104"), 104);
    EXPECT_EQ(CZOLGroupParameter::codeOfIdentifier("3  107x"), 107);
    EXPECT_EQ(CZOLGroupParameter::codeOfIdentifier("3 x"), 0);
    EXPECT_EQ(CZOLGroupParameter::codeOfIdentifier(""), -1);
    EXPECT_EQ(CZOLGroupParameter::codeOfIdentifier("   "), -1);
}

TEST_F(ParameterTest, ValuesHandedOverDuringALoadAreAppliedAfterItInTheOrderWritten)
{
    CZOL processor;
    auto* mix = parameterWithId(processor, "407");
    auto* group = parameterWithId(processor, "0 100");
    const float stored = processor.engine.getSettings().delayMix;
    {
        // A load holds the engine: the values wait, the last one written
        // is the one that stays.
        EngineHeldElsewhere load(processor.engine);
        mix->setValueNotifyingHost(0.3f);
        group->setValueNotifyingHost(0.8f);
        mix->setValueNotifyingHost(0.8f);
        // The engine still has its original delayMix while the load holds it.
        EXPECT_EQ(processor.engine.getSettings().delayMix, stored);
    }
    // The host-facing value is the last one written, 0.8, not the earlier 0.3.
    EXPECT_FLOAT_EQ(mix->getValue(), 0.8f);
    // Taking the engine's control before reading means the settings are read only once the pending
    // values have been applied.
    EngineControl::Exclusive look(processor.engine.getControl());
    EXPECT_FLOAT_EQ(processor.engine.getSettings().delayMix, 0.8f);
    // The group write made during the hold is applied too.
    EXPECT_FLOAT_EQ(processor.engine.getGroup(0)->settings.gain, group->convertFrom0to1(0.8f));
}

TEST_F(ParameterTest, AWriteNeverWaitsForAnotherThreadHoldingTheEngine)
{
    // Unprepared, a write takes effect at once; while another thread holds
    // the engine the write is handed over and that thread applies it as it
    // lets go. Either way the writer returns at once: a write that waited
    // would never return here, as the holder lets go only after it.
    CZOL processor;
    auto* feedback = parameterWithId(processor, "406");
    // With no playback prepared and no holder, the write lands at once.
    feedback->setValueNotifyingHost(0.2f);
    {
        EngineControl::Exclusive look(processor.engine.getControl());
        EXPECT_FLOAT_EQ(processor.engine.getSettings().delayFeedback, 0.2f);
    }
    std::atomic<bool> written { false };
    // The holder keeps the engine while a second thread writes and is joined. If the write blocked
    // on the engine, join would never return, since the holder releases only afterwards.
    std::thread holder([&] {
        EngineControl::Exclusive section(processor.engine.getControl());
        std::thread writer([&] {
            feedback->setValueNotifyingHost(0.7f);
            written = true;
        });
        writer.join();
        // While the holder still runs its section, the handed-over value is not yet applied.
        EXPECT_FLOAT_EQ(processor.engine.getSettings().delayFeedback, 0.2f) << "not while the section runs";
    });
    holder.join();
    EXPECT_TRUE(written);
    EngineControl::Exclusive look(processor.engine.getControl());
    // Once the holder let go, its release applied the pending 0.7.
    EXPECT_FLOAT_EQ(processor.engine.getSettings().delayFeedback, 0.7f);
}

TEST_F(ParameterTest, AnOlderValueNeverOverwritesALaterOneFromAnotherThread)
{
    CZOL processor;
    // Once prepared, writes are handed over and applied by the audio thread during processBlock.
    processor.prepareToPlay(44100.0, 64);
    juce::AudioBuffer<float> buffer(32, 64);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);  // blocks come: the audio thread applies what is handed over
    auto* mix = parameterWithId(processor, "407");
    mix->setValueNotifyingHost(0.2f);
    // The second write comes from another thread and is joined before the next block, so it is the
    // later of the two.
    std::thread([&] { mix->setValueNotifyingHost(0.9f); }).join();
    processor.processBlock(buffer, midi);
    // The next block applies the later 0.9. The earlier 0.2 from the main thread must not replace
    // it.
    EXPECT_FLOAT_EQ(processor.engine.getSettings().delayMix, 0.9f);
    processor.releaseResources();
}
