#pragma once
#include "PlatformThread.h"
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The loader's one worker thread ("Pool"): runs its jobs one after another,
// in the order they were queued.
//
// It is never killed: shutdown drops the jobs that have not started, asks the
// thread to end and joins it, however long the running job and the scheduler
// take. A running job is asked to end by its owner (the loader's lifeline,
// which every wait of a job watches), not by this class.
class LoadWorker
{
public:
    LoadWorker();
    ~LoadWorker();
    LoadWorker(const LoadWorker&) = delete;
    LoadWorker& operator=(const LoadWorker&) = delete;

    // Queues a job. Should the system refuse the thread, the job runs at once
    // on the caller's thread. Nothing runs after shutdown.
    void addJob(std::function<void()> job);
    // Drops every job that has not started (each is destroyed on the
    // caller's thread), then waits for the running one at most timeoutMs
    // (negative: until it ends). True when no job runs any more.
    bool removeAllJobs(int timeoutMs);
    // Jobs queued or running.
    int getNumJobs() const;
    // Drops the queued jobs, waits for the running one and joins the thread.
    // Idempotent; not from a job.
    void shutdown();

private:
    void run();

    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable jobEnded;
    std::deque<std::function<void()>> queued;
    bool running = false;
    bool stopping = false;
    bool threadStarted = false;
    PlatformThread thread;
};
