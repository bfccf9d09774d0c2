/*
 * Tests a streaming thread that is shared by all registered clients. Each startThread after a
 * registration adds one to engineCount, and each stopThread removes one. The thread keeps running
 * until the count returns to its earlier value. Passes are requested through a bounded semaphore
 * with requestPass, and the tests poll client counters to see them served. engineCount is
 * process-wide, so the tests compare against the value read at their start.
 */
#include "streaming/MStreamingThread.h"
#include "Polling.h"
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{
// Counts the passes it receives and shows whether one is in progress. slow makes each pass last 50
// ms, so a test can catch a pass midway or fill the request semaphore faster than it drains.
struct CountingClient : VRXThreadClient
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> slow { false };
    std::atomic<bool> inPass { false };
    void processStreamRequests() override
    {
        // Set before counting and cleared only after the optional sleep, so a true value means the
        // thread is inside this client's pass.
        inPass = true;
        ++calls;
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        inPass = false;
    }
};
}

TEST(StreamingThread, OneThreadServesEveryClientUntilTheLastLeaves)
{
    // Other tests in the same process may still hold engines, so every count check is relative to
    // this value.
    const int32_t enginesBefore = MStreamingThread::engineCount();
    CountingClient a, b;
    MStreamingThread::registerClient(&a);
    MStreamingThread::startThread();
    MStreamingThread::registerClient(&b);
    MStreamingThread::startThread();
    EXPECT_TRUE(MStreamingThread::isRunning());
    EXPECT_EQ(MStreamingThread::engineCount(), enginesBefore + 2);

    ASSERT_TRUE(MStreamingThread::requestPass());
    EXPECT_TRUE(Polling::until([&] { return a.calls >= 1 && b.calls >= 1; }, 2000));

    // The first leaves: the thread goes on serving the second.
    MStreamingThread::unregisterClient(&a);
    MStreamingThread::stopThread();
    EXPECT_TRUE(MStreamingThread::isRunning());
    const int aCalls = a.calls;
    ASSERT_TRUE(MStreamingThread::requestPass());
    EXPECT_TRUE(Polling::until([&] { return b.calls >= 2; }, 2000));
    EXPECT_EQ(a.calls, aCalls);

    MStreamingThread::unregisterClient(&b);
    MStreamingThread::stopThread();
    // The thread is expected to stop only when this test started from zero engines. Otherwise
    // earlier holders keep it alive.
    if (enginesBefore == 0)
    {
        EXPECT_FALSE(MStreamingThread::isRunning()) << "the last one joins the thread";
        EXPECT_FALSE(MStreamingThread::requestPass());
    }
    EXPECT_EQ(MStreamingThread::engineCount(), enginesBefore);
}

TEST(StreamingThread, UnregisterWaitsForARunningPass)
{
    CountingClient client;
    client.slow = true;
    MStreamingThread::registerClient(&client);
    MStreamingThread::startThread();
    ASSERT_TRUE(MStreamingThread::requestPass());
    ASSERT_TRUE(Polling::until([&] { return client.inPass.load(); }, 2000));
    // unregisterClient is expected to block until the running 50 ms pass returns, so inPass must
    // already be false when it comes back.
    MStreamingThread::unregisterClient(&client);
    EXPECT_FALSE(client.inPass) << "returned while the client was being served";
    MStreamingThread::stopThread();
}

TEST(StreamingThread, SemaphoreRefusesPastItsMaximumAndStopStillWorks)
{
    CountingClient client;
    client.slow = true;
    MStreamingThread::registerClient(&client);
    MStreamingThread::startThread();
    int accepted = 0;
    // Passes take 50 ms while requests arrive in a tight loop, so the semaphore should fill. At
    // least semaphoreMaximum requests are accepted, but not all 1100.
    for (int i = 0; i < 1100; ++i)
        accepted += MStreamingThread::requestPass() ? 1 : 0;
    EXPECT_LT(accepted, 1100);
    EXPECT_GE(accepted, MStreamingThread::semaphoreMaximum);
    MStreamingThread::unregisterClient(&client);
    // Stopping with a full semaphore must neither hang nor leave the thread.
    MStreamingThread::stopThread();
}

TEST(StreamingThread, EnginesComeAndGoFromManyThreads)
{
    const int32_t enginesBefore = MStreamingThread::engineCount();
    std::vector<std::thread> threads;
    // Four threads each run 50 register, start, pass, unregister and stop cycles at once. Each
    // client is destroyed at the end of its iteration, right after unregisterClient, and the count
    // must return to where it began.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i)
            {
                CountingClient client;
                MStreamingThread::registerClient(&client);
                MStreamingThread::startThread();
                MStreamingThread::requestPass();
                MStreamingThread::unregisterClient(&client);
                MStreamingThread::stopThread();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(MStreamingThread::engineCount(), enginesBefore);
}
