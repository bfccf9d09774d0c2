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

    // Requests belong to the message thread: a host may change programs from
    // another one (even its audio thread), which must neither wait for a
    // running job nor race the requested path.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        postedRequests.fetch_add(1);
        if (! lifeline.post([this, index, path, state, applyIfSame, requestTicket]
                            {
                                loadInstrument(index, path, state, applyIfSame, requestTicket);
                                postedRequests.fetch_sub(1);
                            }))
            postedRequests.fetch_sub(1);
        return;
    }

    library.resolveRequest(index, path);

    if (path.isNotEmpty() && path != getRequestedPath())
    {
        const auto colour = target.readInstrumentColour(path);
        uint64_t requestGeneration;
        {
            const std::lock_guard<std::mutex> guard(flagLock);
            loading = true;
            requestGeneration = ++generation;
            requestedPath = path;
        }
        target.loadRequested(colour);

        // Drop what has not started; give a running job up to a second. A job
        // that outlasts that simply runs on and the new one queues behind it.
        worker.removeAllJobs(runningJobWaitMs);
        worker.addJob([job = LoadInstrumentJob(*this, path, index, std::move(state), requestGeneration,
                                               requestTicket)]() mutable
        {
            job.run();
        });
    }
    else if (applyIfSame && state.getSize() > 0)
    {
        worker.addJob([job = ApplyStateJob(*this, path, std::move(state), requestTicket)]() mutable { job.run(); });
    }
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

void InstrumentLoader::loadJobEnded(uint64_t jobGeneration)
{
    const std::lock_guard<std::mutex> guard(flagLock);
    if (jobGeneration == generation)
        loading = false;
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
    return worker.getNumJobs() > 0 || (withPosted && postedRequests.load() > 0);
}
