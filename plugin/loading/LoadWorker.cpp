/*
 * Runs queued jobs one at a time on a single thread. addJob appends under the lock, and run takes
 * the front job and releases the lock while it runs. removeAllJobs and shutdown empty the queue
 * and wait on the running flag, which run clears and announces through jobEnded after each job.
 */
#include "loading/LoadWorker.h"
#include <chrono>

LoadWorker::LoadWorker()
{
    threadStarted = thread.start([this] {
        PlatformThread::nameCurrentThread("Pool");
        run();
    });
}

LoadWorker::~LoadWorker() { shutdown(); }

void LoadWorker::addJob(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (stopping)
            return;
        if (threadStarted)
        {
            queued.push_back(std::move(job));
            wake.notify_one();
            return;
        }
    }
    job();
}

bool LoadWorker::removeAllJobs(int timeoutMs)
{
    std::deque<std::function<void()>> dropped;
    std::unique_lock<std::mutex> hold(lock);
    dropped.swap(queued);
    // The running flag is read under the lock, so a job taken just before the swap is still waited
    // for.
    const auto idle = [this] { return !running; };
    bool none = true;
    if (timeoutMs < 0)
        jobEnded.wait(hold, idle);
    else
        none = jobEnded.wait_for(hold, std::chrono::milliseconds(timeoutMs), idle);
    hold.unlock();
    // What a dropped job holds goes outside the lock.
    dropped.clear();
    return none;
}

int LoadWorker::getNumJobs() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(queued.size()) + (running ? 1 : 0);
}

void LoadWorker::shutdown()
{
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        dropped.swap(queued);
        wake.notify_all();
    }
    dropped.clear();
    // Asked above; joined here however long it takes to end its job.
    thread.join();
}

void LoadWorker::run()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;)
    {
        wake.wait(hold, [this] { return stopping || !queued.empty(); });
        // Checked before the queue, so no job starts once shutdown has been asked.
        if (stopping)
            return;
        std::function<void()> job = std::move(queued.front());
        queued.pop_front();
        running = true;
        // Released during the job so addJob, getNumJobs and removeAllJobs never wait for a long
        // load.
        hold.unlock();
        job();
        // Whatever the job holds goes before it counts as ended.
        job = nullptr;
        hold.lock();
        running = false;
        jobEnded.notify_all();
    }
}
