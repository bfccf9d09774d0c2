// The loader's worker thread: jobs one at a time in the order queued, queued
// jobs dropped without running, and an end that waits for the running job
// and joins the thread however long that takes (never a kill).
#include "loading/LoadWorker.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Counts how many of its copies are alive: a dropped job must be destroyed.
struct Token
{
    explicit Token(std::atomic<int>& alive) : count(alive) { ++count; }
    ~Token() { --count; }
    std::atomic<int>& count;
};
} // namespace

TEST(LoadWorker, RunsJobsInOrderAndDropsQueuedOnesWithoutRunningThem)
{
    LoadWorker worker;
    std::mutex lock;
    std::vector<int> order;
    std::atomic<bool> started { false }, release { false };
    std::atomic<int> alive { 0 };
    worker.addJob([&] {
        started = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::lock_guard<std::mutex> hold(lock);
        order.push_back(0);
    });
    for (int i = 1; i <= 3; ++i)
    {
        auto token = std::make_shared<Token>(alive);
        worker.addJob([&, i, token] {
            const std::lock_guard<std::mutex> hold(lock);
            order.push_back(i);
        });
    }
    while (!started)
        std::this_thread::yield();
    EXPECT_EQ(worker.getNumJobs(), 4);
    EXPECT_EQ(alive.load(), 3);

    // The queued ones go at once; the running one is given a moment only.
    EXPECT_FALSE(worker.removeAllJobs(20));
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(worker.getNumJobs(), 1);

    worker.addJob([&] {
        const std::lock_guard<std::mutex> hold(lock);
        order.push_back(4);
    });
    release = true;
    while (worker.getNumJobs() != 0)
        std::this_thread::yield();
    const std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(order, (std::vector<int> { 0, 4 }));
}

TEST(LoadWorker, ShutdownWaitsForTheRunningJobHoweverLongAndJoins)
{
    // Longer than the half second after which the framework's own pool gives
    // up on a worker and kills it.
    std::atomic<bool> started { false }, finished { false };
    std::atomic<int> alive { 0 };
    auto worker = std::make_unique<LoadWorker>();
    worker->addJob([&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        finished = true;
    });
    while (!started)
        std::this_thread::yield();
    auto token = std::make_shared<Token>(alive);
    worker->addJob([token] {});
    token.reset();
    EXPECT_EQ(worker->getNumJobs(), 2);
    worker->shutdown();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(worker->getNumJobs(), 0);
    // Nothing runs after the end, and ending again is harmless.
    bool ran = false;
    worker->addJob([&ran] { ran = true; });
    worker->shutdown();
    worker.reset();
    EXPECT_FALSE(ran);
}
