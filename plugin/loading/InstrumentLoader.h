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
// A request is decided and recorded on the thread that makes it: from that
// moment a save names the instrument asked for, also while the request's work
// (the overlay, dropping older jobs, queueing its job) is still on its way to
// the message thread. Each request that starts a load gets a new generation
// number; work of a request that a newer one replaced is dropped, and a job
// clears the loading flag only when no newer request was made meanwhile.
// Destruction (shutdown) sets the closing flag, cuts the lifeline (so a job
// waiting for the message thread gives up and nothing it posted runs), then
// waits for the running job to end and joins the worker; it never kills a
// thread.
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
    // Any thread: the request is recorded at once; its work runs on the
    // message thread, passed there when made on another thread (a request
    // made there while earlier ones are on their way queues behind them). A
    // request starts a load unless it names the instrument already requested
    // whose load is running or succeeded (the instrument playing, or on its
    // way): an instrument whose last load failed is loaded again. With
    // applyIfSame and a non-empty state, a request that starts no load queues
    // only a state apply for that path. requestTicket is the engine's ticket
    // of the moment the request was made (what the host writes after it goes
    // on top of what it loads). Any request for an instrument replaces a
    // deferred one.
    void loadInstrument(int index, juce::String path, juce::MemoryBlock state, bool applyIfSame,
                        uint64_t requestTicket = 0);

    // The first instrument a processor finds: recorded as asked for at
    // requestTicket (a save names it) without starting its load, which
    // startDeferred starts unless another request replaced it first.
    void deferFirst(int index, const juce::String& path, uint64_t requestTicket);
    // Any thread.
    void startDeferred();

    // What was asked for last, read in one step: the instrument's path and
    // the ticket of its request, and whether it is not loaded yet (deferred,
    // or its load not ended).
    struct Request
    {
        juce::String path;
        uint64_t ticket = 0;
        bool pending = false;
    };
    Request getRequest() const;

    // True from a request that starts a load until the newest such request's
    // job has ended.
    bool isLoading() const;
    // The result of the last load job; true before any.
    bool hasLoadSucceeded() const { return loadSucceeded.load(); }
    void setLoadSucceeded(bool succeeded) { loadSucceeded.store(succeeded); }
    // The path of the most recent request that started (or deferred) a load.
    // Any thread: a host may save its state on its own thread while a
    // request runs.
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
    void loadJobEnded(uint64_t generation, bool succeeded);

private:
    // A request's work on the message thread.
    struct Work
    {
        int index = -1;
        juce::String path;
        juce::MemoryBlock state;
        uint64_t ticket = 0;
        uint64_t generation = 0;
        bool load = false;
        // Passed to the message thread (counted in postedRequests).
        bool posted = false;
    };
    // Whether a request recorded now has its work passed to the message
    // thread: unless this is the message thread and nothing recorded before
    // is still on its way there. Counts it as posted. With flagLock held.
    bool mustPost();
    // Runs the work now, or posts it.
    void dispatch(Work work);
    // Message thread.
    void run(Work work);
    // The work can never run (no message loop): the request counts as a
    // failed load.
    void abandon(const Work& work);

    InstrumentLibrary& library;
    LoadTarget& target;
    const int runningJobWaitMs;
    AsyncLifeline lifeline;

    // The request record: loading, generation, the requested path and ticket,
    // the deferred first load and the outcome of the newest load change
    // together.
    mutable std::mutex flagLock;
    bool loading = false;
    uint64_t generation = 0;
    std::atomic<bool> loadSucceeded { true };
    juce::String requestedPath;
    uint64_t requestedTicket = 0;
    // The newest request's load ended and failed.
    bool requestFailed = false;
    bool deferred = false;
    int deferredIndex = -1;

    // Requests passed to the message thread and not yet taken there.
    std::atomic<int> postedRequests { 0 };
    // Last: it stops first, and its jobs use everything above.
    LoadWorker worker;
};
