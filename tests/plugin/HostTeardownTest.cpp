// Instances made and destroyed while every core is busy twice over: the
// plug-in's threads (the loader's worker, the streaming thread, the
// framework's timer thread) end by being asked and joined however long the
// scheduler makes them wait, so the host never sees a thread killed by force
// (which crashes it while the killed thread unwinds).
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <thread>
#include <vector>

TEST(HostTeardownTest, InstancesMadeAndDestroyedOnAnOversubscribedMachineEndEveryThreadByJoining)
{
    TestHome home;
    ASSERT_TRUE(home.installDemo());
    std::atomic<bool> done { false };
    std::vector<std::thread> busy;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < 2 * cores; ++i)
        busy.emplace_back([&done] {
            volatile double x = 1.0;
            while (!done)
                for (int k = 0; k < 100000; ++k)
                    x = x * 1.0000001 + 1e-9;
        });
    for (int run = 0; run < 3; ++run)
    {
        juce::ChildProcess host;
        ASSERT_TRUE(host.start(juce::StringArray { PARNAVEL_HOST_PROGRAM, PARNAVEL_VST3_BUNDLE, "--create-destroy", "8",
                                                   "--info" },
                               juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const juce::String output = host.readAllProcessOutput();
        ASSERT_TRUE(host.waitForProcessToFinish(180000));
        EXPECT_EQ(host.getExitCode(), 0u) << output;
        EXPECT_FALSE(output.contains("killing thread by force")) << output;
        EXPECT_TRUE(output.contains("create-destroy cycles: 8")) << output;
    }
    done = true;
    for (auto& thread : busy)
        thread.join();
}
