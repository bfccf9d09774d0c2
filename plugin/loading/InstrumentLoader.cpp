#include "loading/InstrumentLoader.h"
#include "loading/ApplyStateJob.h"
#include "library/InstrumentLibrary.h"
#include "loading/LoadInstrumentJob.h"
#include "loading/LoadTarget.h"

InstrumentLoader::InstrumentLoader(InstrumentLibrary& instrumentLibrary, LoadTarget& loadTarget, int waitMs)
    : library(instrumentLibrary), target(loadTarget), runningJobWaitMs(waitMs)
{
}

InstrumentLoader::~InstrumentLoader() { shutdown(); }

void InstrumentLoader::loadInstrument(int index, juce::String path, juce::MemoryBlock state, bool applyIfSame,
                                      uint64_t requestTicket)
{
    if (isClosing())
        return;

    library.resolveRequest(index, path);
    if (path.isEmpty())
        return;

    // Decided and recorded here, whatever thread the host calls on: a save
    // made right after this call names this instrument, even while the work
    // below is still on its way to the message thread.
    Work work;
    work.index = index;
    work.path = path;
    work.ticket = requestTicket;
    {
        const std::lock_guard<std::mutex> guard(flagLock);
        // The instrument playing (or on its way) is not loaded again; one
        // whose load failed is, so that a repaired file can be picked again.
        const bool alreadyThere = ! deferred && path == requestedPath && (loading || ! requestFailed);
        if (! alreadyThere)
        {
            deferred = false;
            loading = true;
            requestFailed = false;
            work.generation = ++generation;
            work.load = true;
            requestedPath = path;
            requestedTicket = requestTicket;
        }
        else if (applyIfSame && state.getSize() > 0)
        {
            work.generation = generation;
        }
        else
        {
            return;
        }
        work.posted = mustPost();
    }
    work.state = std::move(state);
    dispatch(std::move(work));
}

void InstrumentLoader::deferFirst(int index, const juce::String& path, uint64_t requestTicket)
{
    if (path.isEmpty())
        return;
    const std::lock_guard<std::mutex> guard(flagLock);
    if (loading || generation != 0)
        return;
    deferred = true;
    deferredIndex = index;
    requestedPath = path;
    requestedTicket = requestTicket;
}

void InstrumentLoader::startDeferred()
{
    if (isClosing())
        return;
    Work work;
    work.load = true;
    {
        const std::lock_guard<std::mutex> guard(flagLock);
        if (! deferred)
            return;
        deferred = false;
        loading = true;
        requestFailed = false;
        work.generation = ++generation;
        work.index = deferredIndex;
        work.path = requestedPath;
        work.ticket = requestedTicket;
        work.posted = mustPost();
    }
    dispatch(std::move(work));
}

bool InstrumentLoader::mustPost()
{
    // Requests belong to the message thread: a host may change programs from
    // another one (even its audio thread), which must not wait for a running
    // job. Their work runs there in the order the requests were recorded:
    // decided with the record, so that no request made meanwhile can pass a
    // posted one.
    if (juce::MessageManager::existsAndIsCurrentThread() && postedRequests.load() == 0)
        return false;
    postedRequests.fetch_add(1);
    return true;
}

void InstrumentLoader::dispatch(Work work)
{
    if (! work.posted)
    {
        run(std::move(work));
        return;
    }
    if (! lifeline.post([this, work]
                        {
                            run(work);
                            postedRequests.fetch_sub(1);
                        }))
    {
        postedRequests.fetch_sub(1);
        abandon(work);
    }
}

void InstrumentLoader::run(Work work)
{
    {
        // A newer request replaced this one while its work was on its way:
        // its own work drops or follows what is queued.
        const std::lock_guard<std::mutex> guard(flagLock);
        if (work.generation != generation)
            return;
    }
    if (! work.load)
    {
        worker.addJob([job = ApplyStateJob(*this, work.path, std::move(work.state), work.ticket)]() mutable
                      { job.run(); });
        return;
    }

    target.loadRequested(target.readInstrumentColour(work.path));

    // Drop what has not started; give a running job up to a second. A job
    // that outlasts that simply runs on and the new one queues behind it.
    worker.removeAllJobs(runningJobWaitMs);
    worker.addJob([job = LoadInstrumentJob(*this, work.path, work.index, std::move(work.state), work.generation,
                                           work.ticket)]() mutable
                  { job.run(); });
}

void InstrumentLoader::abandon(const Work& work)
{
    if (work.load)
        loadJobEnded(work.generation, false);
}

InstrumentLoader::Request InstrumentLoader::getRequest() const
{
    const std::lock_guard<std::mutex> guard(flagLock);
    Request request;
    request.path = requestedPath;
    request.ticket = requestedTicket;
    request.pending = loading || deferred;
    return request;
}

bool InstrumentLoader::isLoading() const
{
    const std::lock_guard<std::mutex> guard(flagLock);
    return loading;
}

juce::String InstrumentLoader::getRequestedPath() const
{
    const std::lock_guard<std::mutex> guard(flagLock);
    return requestedPath;
}

void InstrumentLoader::loadJobEnded(uint64_t jobGeneration, bool succeeded)
{
    const std::lock_guard<std::mutex> guard(flagLock);
    if (jobGeneration != generation)
        return;
    loading = false;
    requestFailed = ! succeeded;
}

void InstrumentLoader::shutdown()
{
    lifeline.cut();
    // No time-out: a running job sees the closing flag within one wait slice
    // or at the engine's next progress report; the worker is joined, never
    // killed, however long the scheduler takes.
    worker.shutdown();
}

bool InstrumentLoader::waitUntilIdle(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (worker.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}

bool InstrumentLoader::hasPendingWork(bool withPosted) const
{
    // A posted request queues its job before it stops counting as posted:
    // read in this order, a request is seen as posted, or its job as queued
    // or running (or it has ended). The other order could miss both.
    if (withPosted && postedRequests.load() > 0)
        return true;
    return worker.getNumJobs() > 0;
}
