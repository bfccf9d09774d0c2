// The built module in our host: an instrument whose samples were moved into
// sub-folders of the folders it names loads and plays as before, without a
// question (the host has no display to ask on, so a question would leave the
// samples out and the render would differ).
#include "DemoInstrument.h"
#include "HostRunner.h"
#include "library/PluginSettings.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cstdlib>
#include <filesystem>

namespace
{
// Runs the host and returns the value printed for key ("" when none).
std::string hostValue(const juce::StringArray& arguments, const std::string& key, std::string& output)
{
    const auto values = HostRunner::runForValues(PARNAVEL_VST3_BUNDLE, arguments, output);
    const auto found = values.find(key);
    return found != values.end() ? found->second : std::string();
}
}

TEST(HostMissingSampleTest, SamplesMovedIntoSubFoldersLoadAndPlayWithoutAQuestion)
{
    TestHome home;
    ASSERT_TRUE(home.installDemo());
    const std::string folder = home.path() + "/instruments";
    // Only the demo that reads its samples from WAVE files stays.
    ASSERT_TRUE(std::filesystem::remove(folder + "/" + DemoInstrument::embeddedFileName()));

    const juce::StringArray arguments { "--render", (home.path() + "/out.wav").c_str(),
                                        "--settle", "30000", "--seconds", "2" };
    std::string output;
    const std::string before = hostValue(arguments, "peak pair 0", output);
    ASSERT_FALSE(before.empty()) << output;
    EXPECT_GT(std::atof(before.c_str()), 0.01) << output;

    // Every sample into a sub-folder of the folder where the instrument
    // expects it.
    int moved = 0;
    for (const char* kind : { "keys", "pad" })
    {
        const std::filesystem::path from = folder + "/samples/" + kind;
        const std::filesystem::path to = from / "moved" / "here";
        std::filesystem::create_directories(to);
        for (const auto& entry : std::filesystem::directory_iterator(from))
            if (entry.is_regular_file())
            {
                std::filesystem::rename(entry.path(), to / entry.path().filename());
                ++moved;
            }
    }
    ASSERT_GT(moved, 0);

    const std::string after = hostValue(arguments, "peak pair 0", output);
    EXPECT_EQ(after, before) << output;
    EXPECT_FALSE(juce::PropertiesFile(PluginSettings::settingsFile(), PluginSettings::options())
                     .containsKey("missing folder"));
}
