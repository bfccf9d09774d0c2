// Host parameters and the saved state through the built VST3 module and our
// command-line host: what a host lists (names, units, ranges, defaults,
// groups, ids), a state saved from one instance and restored into another
// in the same process, which then plays the same notes the same way, and a
// restore in a later run, which the host waits for before it plays in real
// time (and fails rather than write silence when it does not finish).
#include "DemoInstrument.h"
#include "HostRunner.h"
#include "LoadWatch.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace
{
class HostStateTest : public ::testing::Test
{
protected:
    void installDemo() { ASSERT_TRUE(home.installDemo()); }

    // Runs the host; its "key: value" lines.
    std::map<std::string, std::string> run(const juce::StringArray& arguments, std::string& output)
    {
        return HostRunner::runForValues(PARNAVEL_VST3_BUNDLE, arguments, output);
    }

    TestHome home;
};

juce::StringArray fields(const std::string& text)
{
    juce::StringArray parts;
    parts.addTokens(juce::String(text), "|", "");
    parts.trim();
    return parts;
}
}

TEST_F(HostStateTest, HostListsTheParameterTree)
{
    std::string output;
    auto values = run({ "--info" }, output);
    ASSERT_EQ(values["exit code"], "0") << output;
    // Ours, then the wrapper's bypass switch.
    ASSERT_EQ(values["parameters"], "94") << output;
    EXPECT_EQ(fields(values["parameter 93"])[1], "Bypass");

    struct Row
    {
        int index;
        const char* name;
        const char* label;
        double minimum, maximum, defaultValue;
        const char* groups;
    };
    const Row rows[] = {
        { 0, "Gain", "dB", -60, 6, 0, "Instrument Parameters" },
        { 1, "Pan", "", -1, 1, 0, "Instrument Parameters" },
        { 2, "Glide Time", "s", 0, 1, 0, "Instrument Parameters" },
        { 3, "Filter Cutoff Frequency", "", 0, 1, 1, "Instrument Parameters" },
        { 4, "LFO Rate", "hz", 0.001, 20, 1, "Instrument Parameters" },
        { 5, "LFO Depth", "", 0, 1, 1, "Instrument Parameters" },
        { 7, "Distortion Drive", "", 0, 1, 0, "Effect Parameters / Distortion Parameters" },
        { 11, "Delay Time", "s", 0, 8, 0, "Effect Parameters / Delay Parameters" },
        { 15, "Chorus Mod", "", 0, 1, 0, "Effect Parameters / Chorus Parameters" },
        { 16, "Chorus Frequency", "", 0, 1, 0, "Effect Parameters / Chorus Parameters" },
        { 22, "Reverb Mix", "", 0, 1, 0, "Effect Parameters / Reverb Parameters" },
        { 23, "Group 1 Gain", "dB", -60, 6, 0, "Group Parameters / Group 1  Parameters" },
        { 25, "Group 1 Tune", "semitone", -12, 12, 0, "Group Parameters / Group 1  Parameters" },
        { 26, "Group 1 Attack", "", 0, 2, 1, "Group Parameters / Group 1  Parameters" },
        { 92, "Group 10 Release", "", 0, 2, 1, "Group Parameters / Group 10  Parameters" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string index = std::to_string(row.index);
        const auto listed = fields(values["parameter " + index]);
        const auto detail = fields(values["parameter detail " + index]);
        ASSERT_EQ(listed.size(), 3);
        ASSERT_EQ(detail.size(), 5);
        EXPECT_EQ(listed[1], row.name);
        EXPECT_EQ(detail[0], row.label);
        EXPECT_NEAR(detail[1].getDoubleValue(), row.minimum, 1e-6);
        EXPECT_NEAR(detail[2].getDoubleValue(), row.maximum, 1e-6);
        EXPECT_NEAR(detail[3].getDoubleValue(), row.defaultValue, 1e-6);
        EXPECT_EQ(detail[4], row.groups);
    }
    // The four switches show as switches and start off.
    for (int index : { 6, 10, 14, 18 })
    {
        const auto detail = fields(values["parameter detail " + std::to_string(index)]);
        EXPECT_EQ(detail[1], "Off");
        EXPECT_EQ(detail[2], "On");
        EXPECT_EQ(detail[3], "Off");
    }
    EXPECT_EQ(fields(values["parameter 10"])[1], "Delay Enable");

    std::set<juce::String> ids;
    for (int i = 0; i < 94; ++i)
        EXPECT_TRUE(ids.insert(fields(values["parameter " + std::to_string(i)])[0]).second) << i;
}

TEST_F(HostStateTest, StateCopiedIntoASecondInstancePlaysTheSame)
{
    installDemo();
    const juce::StringArray common { "--instances", "2", "--render", (home.path() + "/out.wav").c_str(),
                                     "--seconds", "0.8", "--settle", "30000",
                                     "--set", "Gain=0.8", "--set", "Reverb Enable=1",
                                     "--set", "Group 1 Tune=0.75", "--set", "Chorus Enable=1" };
    std::string output;
    juce::StringArray withCopy(common);
    withCopy.add("--copy-state");
    auto copied = run(withCopy, output);
    ASSERT_EQ(copied["exit code"], "0") << output;
    ASSERT_FALSE(copied["instance 0 checksum"].empty()) << output;
    EXPECT_EQ(copied["instance 0 checksum"], copied["instance 1 checksum"]) << output;
    EXPECT_GT(std::atof(copied["instance 0 peak pair 0"].c_str()), 0.01) << output;

    // Without the copy the second instance keeps its own settings.
    auto separate = run(common, output);
    ASSERT_EQ(separate["exit code"], "0") << output;
    EXPECT_EQ(separate["instance 0 checksum"], copied["instance 0 checksum"]) << output;
    EXPECT_NE(separate["instance 1 checksum"], separate["instance 0 checksum"]) << output;
}

TEST_F(HostStateTest, ARestoreIsWaitedForAndOneThatNeverFinishesFailsTheRealTimeRender)
{
    installDemo();
    std::string output;
    const std::string state = home.path() + "/saved.bin";
    const std::string first = home.path() + "/first.wav";
    auto saved = run({ "--render", first.c_str(), "--seconds", "1", "--save-state", state.c_str() }, output);
    ASSERT_EQ(saved["exit code"], "0") << output;
    ASSERT_GT(std::atof(saved["peak pair 0"].c_str()), 0.01) << output;

    // The engine writes this state back byte for byte once it has taken it,
    // so the saved state alone cannot show that the restore has finished;
    // the host still plays it as soon as it has.
    const std::string again = home.path() + "/again.wav";
    auto restored = run({ "--state", state.c_str(), "--render", again.c_str(), "--seconds", "1" }, output);
    ASSERT_EQ(restored["exit code"], "0") << output;
    EXPECT_EQ(restored["checksum"], saved["checksum"]) << output;

    // The state names an instrument that is gone: its restore never finishes.
    ASSERT_TRUE(std::filesystem::remove(home.path() + "/instruments/" + DemoInstrument::embeddedFileName()));
    const std::string silent = home.path() + "/silent.wav";
    auto failed = run({ "--state", state.c_str(), "--render", silent.c_str(), "--settle", "1500" }, output);
    EXPECT_NE(failed["exit code"], "0") << output;
    EXPECT_NE(output.find("error: the instrument has not finished loading within --settle 1500 ms"), std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(silent));

    // Offline the blocks wait for the restore themselves; one that failed is
    // reported as such, with no file and no figure.
    auto offline = run({ "--state", state.c_str(), "--render", silent.c_str(), "--offline", "--settle", "0" }, output);
    EXPECT_NE(offline["exit code"], "0") << output;
    EXPECT_NE(output.find("error: the instrument asked for did not load"), std::string::npos) << output;
    EXPECT_EQ(offline.count("peak pair 0"), 0u) << output;
    EXPECT_FALSE(std::filesystem::exists(silent));
}

TEST_F(HostStateTest, ASaveRightAfterAProgramPickNamesThePickedInstrumentInEveryRun)
{
    // The host picks the second program and saves at once, without waiting
    // for anything: whatever the plug-in's first load and the pick have got
    // to, the save names the picked instrument, as a save after its load does.
    installDemo();
    std::string output;
    const std::string first = home.path() + "/first.bin";
    auto values = run({ "--save-state", first.c_str() }, output);
    ASSERT_EQ(values["exit code"], "0") << output;
    const std::string settled = home.path() + "/settled.bin";
    values = run({ "--program", "1", "--save-state", settled.c_str() }, output);
    ASSERT_EQ(values["exit code"], "0") << output;
    const juce::String picked = HostRunner::savedInstrument(settled);
    ASSERT_TRUE(picked.isNotEmpty()) << output;
    ASSERT_NE(picked, HostRunner::savedInstrument(first));
    for (int run = 0; run < 5; ++run)
    {
        const std::string atOnce = home.path() + "/at-once-" + std::to_string(run) + ".bin";
        values = this->run({ "--program", "1", "--settle", "0", "--save-state", atOnce.c_str() }, output);
        ASSERT_EQ(values["exit code"], "0") << output;
        EXPECT_EQ(HostRunner::savedInstrument(atOnce), picked) << run << "\n" << output;
    }
}
