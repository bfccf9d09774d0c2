#pragma once
#include "loading/AsyncLifeline.h"
#include "loading/LoadWorker.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <mutex>

class InstrumentLibrary;
class LoadTarget;

// Background loading of instruments: decides whether a request needs a load,
// queues load and state-apply jobs on one worker thread ("Pool", LoadWorker),
// so that they run one after another in the order queued, and keeps the load
// flags.
//
// Requests come from the message thread. Each request that starts a load gets
// a new generation number; a job clears the loading flag only when no newer
// request was made meanwhile. Destruction (shutdown) sets the closing flag,
// cuts the lifeline (so a job waiting for the message thread gives up and
// nothing it posted runs), then waits for the running job to end and joins
// the worker; it never kills a thread.
class InstrumentLoader
{
public:
    // runningJobWaitMs: how long a request that starts a load waits for a
    // running job before queueing behind it.
    InstrumentLoader(InstrumentLibrary& library, LoadTarget& target, int runningJobWaitMs = 1000);
    ~InstrumentLoader();
    InstrumentLoader(const InstrumentLoader&) = delete;
    InstrumentLoader& operator=(const InstrumentLoader&) = delete;

    // See the class comment; index and path are resolved against the library.
    // Made on another thread, the request is passed to the message thread. A
    // request for the path already requested starts no load; with
    // applyIfSame and a non-empty state it queues only a state apply for that
    // path. requestTicket is the engine's ticket of the moment the request
    // was made (what the host writes after it goes on top of what it loads).
    void loadInstrument(int index, juce::String path, juce::MemoryBlock state, bool applyIfSame,
                        uint64_t requestTicket = 0);

    // True from a request that starts a load until the newest such request's
    // job has ended.
    bool isLoading() const;
    // The result of the last load job; true before any.
    bool hasLoadSucceeded() const { return loadSucceeded.load(); }
    void setLoadSucceeded(bool succeeded) { loadSucceeded.store(succeeded); }
    // The path of the most recent request that started a load. Any thread:
    // a host may save its state on its own thread while a request runs.
    juce::String getRequestedPath() const;

    // Set once destruction has begun; a load in progress should then stop.
    bool isClosing() const { return lifeline.isCut(); }
    const AsyncLifeline& getLifeline() const { return lifeline; }

    // Stops for good: later requests do nothing, queued jobs are dropped and a
    // running one is woken and waited for. Message thread; idempotent.
    void shutdown();

    // Waits until no job is queued or running (for tests and tools); false
    // when the time ran out.
    bool waitUntilIdle(int timeoutMs);
    // Whether a request has not finished its work on the engine: a job queued
    // or running, or (withPosted) a request made on another thread still on
    // its way to the message thread. Any thread.
    bool hasPendingWork(bool withPosted) const;

    // For the jobs, on the worker thread.
    InstrumentLibrary& getLibrary() { return library; }
    LoadTarget& getTarget() { return target; }
    void loadJobEnded(uint64_t generation);

private:
    InstrumentLibrary& library;
    LoadTarget& target;
    const int runningJobWaitMs;
    AsyncLifeline lifeline;

    // loading, generation and the requested path change together.
    mutable std::mutex flagLock;
    bool loading = false;
    uint64_t generation = 0;
    std::atomic<bool> loadSucceeded { true };
    juce::String requestedPath;

    // Requests passed to the message thread and not yet taken there.
    std::atomic<int> postedRequests { 0 };
    // Last: it stops first, and its jobs use everything above.
    LoadWorker worker;
};
