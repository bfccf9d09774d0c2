#include "library/InstrumentLibrary.h"
#include "loading/InstrumentLoader.h"
#include "loading/LoadTarget.h"
#include "MessageLoop.h"
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Stands in for the processor: records what the loader asks of it. Loads of
// paths in `held` wait until released (or until the loader closes, as the
// engine's progress report would make them).
class RecordingTarget : public LoadTarget
{
public:
    juce::int32 readInstrumentColour(const juce::String&) override { return 0x123456; }
    void loadRequested(juce::int32 colour) override
    {
        EXPECT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
        lastColour = colour;
        ++requests;
    }
    void setWaitCursorVisible(bool visible) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++cursorOffMessageThread;
        cursorShown += visible ? 1 : -1;
        ++cursorCalls;
    }
    bool loadEngine(const juce::String& path, uint64_t ticket) override
    {
        bool hold, fail;
        {
            const std::lock_guard<std::mutex> g(lock);
            started.push_back(path);
            ++startCount;
            tickets.push_back(ticket);
            hold = held.count(path) != 0;
            fail = failing.count(path) != 0;
        }
        if (hold)
        {
            while (! released.load() && (loader == nullptr || ! loader->isClosing()))
                juce::Thread::sleep(1);
            if (loader != nullptr && loader->isClosing())
                return false;
        }
        return ! fail;
    }
    void applyStateBlock(juce::MemoryBlock state, uint64_t ticket) override
    {
        const std::lock_guard<std::mutex> g(lock);
        applied.push_back(state.toString());
        tickets.push_back(ticket);
    }
    bool hasOpenEditor() override { return editorOpen.load(); }
    void loadFinishedOnMessageThread() override
    {
        EXPECT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
        ++finished;
    }

    std::vector<juce::String> startedLoads()
    {
        const std::lock_guard<std::mutex> g(lock);
        return started;
    }
    std::vector<juce::String> appliedStates()
    {
        const std::lock_guard<std::mutex> g(lock);
        return applied;
    }

    void setHeld(std::set<juce::String> paths)
    {
        const std::lock_guard<std::mutex> g(lock);
        held = std::move(paths);
    }
    void setFailing(std::set<juce::String> paths)
    {
        const std::lock_guard<std::mutex> g(lock);
        failing = std::move(paths);
    }

    InstrumentLoader* loader = nullptr;
    std::atomic<bool> released { false }, editorOpen { false };
    std::atomic<int> startCount { 0 }, requests { 0 }, finished { 0 }, cursorCalls { 0 }, cursorShown { 0 }, cursorOffMessageThread { 0 };
    juce::int32 lastColour = 0;

private:
    std::mutex lock;
    std::vector<juce::String> started;
    std::vector<juce::String> applied;
    std::vector<uint64_t> tickets;
    std::set<juce::String> held, failing;
};

juce::MemoryBlock bytes(const char* text) { return juce::MemoryBlock(text, strlen(text)); }

class InstrumentLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageLoop::drain();
        target.loader = &loader;
    }
    void TearDown() override { loader.shutdown(); MessageLoop::drain(); }

    bool idle()
    {
        return MessageLoop::runUntil([this] { return loader.waitUntilIdle(0); });
    }

    MessageLoop::Scope messageScope; // first in, last out: outlives the pool
    InstrumentLibrary library { [](const juce::File&) { return juce::String(); } };
    RecordingTarget target;
    InstrumentLoader loader { library, target, 20 };
};
}

TEST_F(InstrumentLoaderTest, OnlyTheNewestQueuedRequestLoadsAndLoadingLastsUntilItEnds)
{
    target.setHeld({ "/first.vrx" });
    loader.loadInstrument(-1, "/first.vrx", {}, false);
    ASSERT_TRUE(MessageLoop::runUntil([this] { return target.startedLoads().size() == 1; }));
    loader.loadInstrument(-1, "/second.vrx", {}, false);
    loader.loadInstrument(-1, "/third.vrx", bytes("state3"), false);
    EXPECT_EQ(loader.getRequestedPath(), "/third.vrx");
    EXPECT_EQ(target.requests.load(), 3);
    EXPECT_EQ(target.lastColour, 0x123456);
    EXPECT_TRUE(loader.isLoading());

    target.released = true;
    ASSERT_TRUE(idle());
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(target.startedLoads(), (std::vector<juce::String> { "/first.vrx", "/third.vrx" }));
    EXPECT_EQ(target.appliedStates(), (std::vector<juce::String> { "", "state3" }));
    EXPECT_EQ(library.getCurrentPath(), "/third.vrx");
    EXPECT_EQ(library.getCurrentIndex(), -1);

    // The cursor was shown and hidden on the message thread, once per job.
    ASSERT_TRUE(MessageLoop::runUntil([this] { return target.cursorCalls.load() == 4; }));
    EXPECT_EQ(target.cursorShown.load(), 0);
    EXPECT_EQ(target.cursorOffMessageThread.load(), 0);
}

TEST_F(InstrumentLoaderTest, OlderJobEndingDoesNotClearTheNewerRequestsLoadingFlag)
{
    target.setHeld({ "/a.vrx", "/b.vrx" });
    loader.loadInstrument(-1, "/a.vrx", {}, false);
    ASSERT_TRUE(MessageLoop::runUntil([this] { return target.startedLoads().size() == 1; }));
    loader.loadInstrument(-1, "/b.vrx", {}, false); // queued behind the running job
    target.setHeld({});                                // not read again until b starts
    target.released = true;
    ASSERT_TRUE(idle());
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(target.startedLoads().size(), 2u);
}

TEST_F(InstrumentLoaderTest, SamePathStartsNothingAndAppliesStateOnlyWhenAsked)
{
    loader.loadInstrument(-1, "/x.vrx", {}, false);
    ASSERT_TRUE(idle());
    loader.loadInstrument(-1, "/x.vrx", bytes("ignored"), false);
    loader.loadInstrument(-1, "/x.vrx", {}, true);
    loader.loadInstrument(-1, "/x.vrx", bytes("restored"), true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(target.startedLoads().size(), 1u);
    EXPECT_EQ(target.requests.load(), 1);
    EXPECT_EQ(target.appliedStates(), (std::vector<juce::String> { "", "restored" }));
    EXPECT_FALSE(loader.isLoading());
}

TEST_F(InstrumentLoaderTest, FailedLoadKeepsTheCurrentInstrumentAndDropsItsState)
{
    loader.loadInstrument(-1, "/good.vrx", {}, false);
    ASSERT_TRUE(idle());
    library.setCurrent("/good.vrx", 3);

    target.setFailing({ "/bad.vrx" });
    target.setHeld({ "/bad.vrx" });
    loader.loadInstrument(-1, "/bad.vrx", bytes("with load"), true);
    // A second restore for the same instrument while its load runs: its state
    // belongs to /bad.vrx and must not reach /good.vrx when that load fails.
    loader.loadInstrument(-1, "/bad.vrx", bytes("queued apply"), true);
    target.released = true;
    ASSERT_TRUE(idle());

    EXPECT_FALSE(loader.hasLoadSucceeded());
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(library.getCurrentPath(), "/good.vrx");
    EXPECT_EQ(library.getCurrentIndex(), 3);
    EXPECT_EQ(target.appliedStates(), (std::vector<juce::String> { "" }));
}

TEST_F(InstrumentLoaderTest, AnInstrumentWhoseLoadFailedLoadsAgainWhenAskedForOnlyThen)
{
    // Asked for again, from the menu or as a program (no state) or by a
    // restore (a state), the instrument whose load failed is loaded again:
    // its file may have been repaired. While that load runs, and once it has
    // succeeded, asking for it starts nothing.
    struct Row
    {
        const char* name;
        const char* path;
        const char* state;
    };
    const Row rows[] = { { "menu or program", "/menu.vrx", "" }, { "restore", "/restore.vrx", "restored" } };
    loader.loadInstrument(-1, "/good.vrx", {}, false);
    ASSERT_TRUE(idle());
    size_t starts = 1;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const juce::String playing = library.getCurrentPath();
        target.setFailing({ row.path });
        loader.loadInstrument(-1, row.path, bytes(row.state), true);
        ASSERT_TRUE(idle());
        ASSERT_FALSE(loader.hasLoadSucceeded());
        EXPECT_EQ(library.getCurrentPath(), playing);
        EXPECT_EQ(target.startedLoads().size(), ++starts);

        // Repaired; asked for again while its load is held.
        target.setFailing({});
        target.released = false;
        target.setHeld({ row.path });
        loader.loadInstrument(-1, row.path, bytes(row.state), true);
        ASSERT_TRUE(MessageLoop::runUntil([&] { return target.startedLoads().size() == starts + 1; }));
        ++starts;
        EXPECT_TRUE(loader.isLoading());
        loader.loadInstrument(-1, row.path, {}, false);
        target.released = true;
        ASSERT_TRUE(idle());
        EXPECT_TRUE(loader.hasLoadSucceeded());
        EXPECT_EQ(library.getCurrentPath(), row.path);
        EXPECT_EQ(target.appliedStates().back(), row.state);
        loader.loadInstrument(-1, row.path, {}, false);
        ASSERT_TRUE(idle());
        EXPECT_EQ(target.startedLoads().size(), starts);
        target.setHeld({});
    }
}

TEST_F(InstrumentLoaderTest, EmptyResolvedPathStartsNothing)
{
    loader.loadInstrument(0, {}, bytes("s"), true);
    loader.loadInstrument(-1, {}, {}, false);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(target.startedLoads().empty());
    EXPECT_TRUE(target.appliedStates().empty());
    EXPECT_FALSE(loader.isLoading());
}

TEST_F(InstrumentLoaderTest, CompletionRunsOnTheMessageThreadOnlyWithAnEditor)
{
    loader.loadInstrument(-1, "/n.vrx", {}, false);
    ASSERT_TRUE(idle());
    EXPECT_EQ(target.finished.load(), 0);

    target.editorOpen = true;
    loader.loadInstrument(-1, "/e.vrx", {}, false);
    ASSERT_TRUE(MessageLoop::runUntil([this] { return target.finished.load() == 1; }));
    ASSERT_TRUE(idle());
}

TEST_F(InstrumentLoaderTest, ShutdownWhileAJobWaitsForTheMessageThreadReturnsPromptly)
{
    target.editorOpen = true;
    loader.loadInstrument(-1, "/w.vrx", {}, false);
    // No messages are dispatched: the job ends up waiting for its completion call.
    while (target.startedLoads().empty())
        juce::Thread::sleep(1);
    juce::Thread::sleep(50);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    loader.shutdown();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    EXPECT_TRUE(loader.waitUntilIdle(0));
    // What the job posted meanwhile does nothing now.
    MessageLoop::drain();
    EXPECT_EQ(target.finished.load(), 0);
    EXPECT_EQ(target.cursorCalls.load(), 0);
    // Later requests are ignored.
    loader.loadInstrument(-1, "/later.vrx", {}, false);
    EXPECT_EQ(target.startedLoads().size(), 1u);
}

TEST_F(InstrumentLoaderTest, ShutdownDuringALoadEndsItAndDropsQueuedJobs)
{
    target.setHeld({ "/slow.vrx" });
    loader.loadInstrument(-1, "/slow.vrx", {}, false);
    while (target.startedLoads().empty())
        juce::Thread::sleep(1);
    loader.loadInstrument(-1, "/slow.vrx", bytes("s"), true);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    loader.shutdown();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    EXPECT_TRUE(target.appliedStates().empty());
    EXPECT_EQ(library.getCurrentPath(), "");
}

TEST_F(InstrumentLoaderTest, RequestFromAnotherThreadIsMadeOnTheMessageThread)
{
    std::thread host([this] { loader.loadInstrument(-1, "/other.vrx", bytes("s"), false); });
    host.join();
    EXPECT_EQ(target.requests.load(), 0); // nothing until the message thread runs it
    // Yet the request counts from the moment it was made: a save names it.
    const auto asked = loader.getRequest();
    EXPECT_EQ(asked.path, "/other.vrx");
    EXPECT_TRUE(asked.pending);
    EXPECT_TRUE(loader.isLoading());
    EXPECT_TRUE(loader.hasPendingWork(true));
    ASSERT_TRUE(MessageLoop::runUntil([this] { return target.requests.load() == 1; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(library.getCurrentPath(), "/other.vrx");
    EXPECT_EQ(target.appliedStates(), (std::vector<juce::String> { "s" }));
}

TEST_F(InstrumentLoaderTest, RequestsTakeEffectInTheOrderMadeWhateverThreadMadeThem)
{
    // A load asked for on a host thread, then a restore of the same
    // instrument on the message thread before the load's work got there: the
    // state is applied after that load, not before it (onto nothing).
    std::thread([this] { loader.loadInstrument(-1, "/b.vrx", {}, false); }).join();
    loader.loadInstrument(-1, "/b.vrx", bytes("onto b"), true);
    ASSERT_TRUE(MessageLoop::runUntil([this] { return target.appliedStates().size() == 2; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(target.startedLoads(), (std::vector<juce::String> { "/b.vrx" }));
    EXPECT_EQ(target.appliedStates(), (std::vector<juce::String> { "", "onto b" }));

    // A load asked for on a host thread, then another one on the message
    // thread: only the newer one loads, and it stays the one requested.
    std::thread([this] { loader.loadInstrument(-1, "/c.vrx", bytes("c"), false); }).join();
    loader.loadInstrument(-1, "/d.vrx", bytes("d"), false);
    ASSERT_TRUE(MessageLoop::runUntil([this] { return target.startedLoads().size() == 2 && ! loader.isLoading(); }));
    MessageLoop::drain();
    ASSERT_TRUE(idle());
    EXPECT_EQ(target.startedLoads(), (std::vector<juce::String> { "/b.vrx", "/d.vrx" }));
    EXPECT_EQ(loader.getRequestedPath(), "/d.vrx");
    EXPECT_EQ(library.getCurrentPath(), "/d.vrx");
}

TEST_F(InstrumentLoaderTest, PendingWorkIsSeenFromARequestOnAHostThreadUntilItsLoadStarts)
{
    // A host thread asks for loads one after another; the message thread
    // takes each up and the worker loads it. Readers on other threads (an
    // offline render deciding whether to wait) must see pending work from
    // the moment a request returns until its load has started: between
    // the two, the request is on its way, or its job queued or running.
    constexpr int requestsMade = 1500;
    std::atomic<int> made { 0 }, misses { 0 };
    std::atomic<bool> stop { false }, done { false };
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&]
        {
            while (! stop.load())
            {
                const int asked = made.load();
                const bool pending = loader.hasPendingWork(true);
                if (! pending && target.startCount.load() < asked)
                    ++misses;
            }
        });
    std::thread host([&]
    {
        for (int i = 0; i < requestsMade && ! stop.load(); ++i)
        {
            loader.loadInstrument(-1, "/s" + juce::String(i) + ".vrx", {}, false);
            made = i + 1;
            while (target.startCount.load() <= i && ! stop.load())
                std::this_thread::yield();
        }
        done = true;
    });
    const bool finished = MessageLoop::runUntil([&] { return done.load(); }, 60000);
    stop = true;
    host.join();
    for (auto& reader : readers)
        reader.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(idle());
    EXPECT_EQ(misses.load(), 0);
}

TEST_F(InstrumentLoaderTest, RequestedPathAndLoadingFlagReadOnAHostThreadWhileRequestsRun)
{
    // A host saves on its own thread while the message thread makes
    // requests: it must read the requested path without a race, and never
    // see the loading flag of a request together with the path before it.
    std::atomic<bool> stop { false };
    std::atomic<int> mismatches { 0 };
    std::thread host([&]
    {
        while (! stop.load())
        {
            const bool wasLoading = loader.isLoading();
            const juce::String path = loader.getRequestedPath();
            if (wasLoading && path.isEmpty())
                ++mismatches;
        }
    });
    for (int i = 0; i < 50; ++i)
        loader.loadInstrument(-1, "/instrument" + juce::String(i) + ".vrx", {}, false);
    ASSERT_TRUE(idle());
    stop = true;
    host.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(loader.getRequestedPath(), "/instrument49.vrx");
}

TEST(AsyncLifeline, WaitingCallRunsOnTheMessageThreadOrGivesUpWhenCut)
{
    MessageLoop::Scope messageScope;
    AsyncLifeline lifeline;
    std::atomic<int> ran { 0 };
    std::atomic<bool> result { false };
    std::thread worker([&] { result = lifeline.callAndWait([&] { ++ran; }); });
    ASSERT_TRUE(MessageLoop::runUntil([&] { return ran.load() == 1; }));
    worker.join();
    EXPECT_TRUE(result.load());

    // Runs at once on the message thread itself.
    EXPECT_TRUE(lifeline.callAndWait([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 2);

    std::thread waiter([&] { result = lifeline.callAndWait([&] { ++ran; }); });
    juce::Thread::sleep(30);
    lifeline.cut();
    waiter.join();
    EXPECT_FALSE(result.load());
    MessageLoop::drain();
    EXPECT_EQ(ran.load(), 2);
    lifeline.post([&] { ++ran; });
    MessageLoop::drain();
    EXPECT_EQ(ran.load(), 2);
}

TEST(AsyncLifeline, CallRunningWhenCutSeesItAtOnceAndTheCutWaitsForIt)
{
    // A long call on the message thread (a folder search, say) ends early
    // when the owner closes from another thread, instead of holding up the
    // owner's destruction until it is done.
    MessageLoop::Scope messageScope;
    AsyncLifeline lifeline;
    std::atomic<bool> started { false }, callEnded { false }, sawCut { false };
    lifeline.post([&]
    {
        started = true;
        const double end = juce::Time::getMillisecondCounterHiRes() + 3000.0;
        while (! lifeline.isCut() && juce::Time::getMillisecondCounterHiRes() < end)
            juce::Thread::sleep(1);
        sawCut = lifeline.isCut();
        callEnded = true;
    });
    std::atomic<double> cutTook { 0.0 };
    std::atomic<bool> cutReturnedAfterCall { false };
    std::thread host([&]
    {
        while (! started.load())
            juce::Thread::sleep(1);
        const double start = juce::Time::getMillisecondCounterHiRes();
        lifeline.cut();
        cutReturnedAfterCall = callEnded.load();
        cutTook = juce::Time::getMillisecondCounterHiRes() - start;
    });
    MessageLoop::runUntil([&] { return callEnded.load(); });
    host.join();
    EXPECT_TRUE(sawCut.load());
    EXPECT_TRUE(cutReturnedAfterCall.load());
    EXPECT_LT(cutTook.load(), 1000.0);
}

TEST(AsyncLifeline, GuardedCallRunsOnlyUncutAndTheCutWaitsForIt)
{
    // A folder chooser's answer arrives on the message thread whenever the
    // user likes; an owner closing on another thread must neither free what
    // the answer is using nor let a later answer run.
    auto lifeline = std::make_unique<AsyncLifeline>();
    std::atomic<int> ran { 0 };
    std::atomic<bool> inside { false }, cutDone { false }, cutDoneWhileInside { false };
    auto slow = lifeline->guard([&]
    {
        inside = true;
        juce::Thread::sleep(100);
        cutDoneWhileInside = cutDone.load();
        ++ran;
    });
    auto quick = lifeline->guard([&] { ++ran; });
    quick();
    EXPECT_EQ(ran.load(), 1);
    std::thread host([&]
    {
        while (! inside.load())
            juce::Thread::sleep(1);
        lifeline->cut();
        cutDone = true;
    });
    slow();
    host.join();
    EXPECT_FALSE(cutDoneWhileInside.load());
    EXPECT_EQ(ran.load(), 2);
    lifeline.reset(); // the wrappers may outlive it
    quick();
    slow();
    EXPECT_EQ(ran.load(), 2);
}
