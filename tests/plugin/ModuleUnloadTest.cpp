// The module as a host ends with it: made, prepared (the first instrument
// loads), played, released and unloaded. No thread it started outlives it
// (the loader's worker, the streaming thread, the framework's message and
// timer threads): a thread left would run code no longer mapped.
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

TEST(ModuleUnloadTest, TheModuleUnloadsWithNoThreadOfItsOwnLeft)
{
    TestHome home;
    ASSERT_TRUE(home.installDemo());
    // Unloaded while its first load still runs, and after it has played a
    // while.
    for (const char* blocks : { "1", "400" })
    {
        SCOPED_TRACE(blocks);
        juce::ChildProcess check;
        ASSERT_TRUE(check.start(juce::StringArray { PARNAVEL_UNLOAD_CHECK, PARNAVEL_VST3_BUNDLE, blocks },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const juce::String output = check.readAllProcessOutput();
        ASSERT_TRUE(check.waitForProcessToFinish(120000));
        EXPECT_EQ(check.getExitCode(), 0u) << output;
        EXPECT_TRUE(output.contains("the module is unmapped")) << output;
    }
}
