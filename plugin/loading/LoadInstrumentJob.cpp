/*
 * Runs one queued instrument load on the worker thread. It brackets the engine load with
 * wait-cursor calls posted to the message thread and records the outcome on the loader. It reports
 * the end through loadJobEnded, which clears the loading flag only for the newest request's
 * generation.
 */
#include "loading/LoadInstrumentJob.h"
#include "library/InstrumentLibrary.h"
#include "loading/InstrumentLoader.h"
#include "loading/LoadTarget.h"

LoadInstrumentJob::LoadInstrumentJob(InstrumentLoader& owner, juce::String jobPath, int jobIndex,
                                     juce::MemoryBlock stateBytes, uint64_t jobGeneration, uint64_t ticket)
    : loader(&owner), path(std::move(jobPath)), index(jobIndex), state(std::move(stateBytes)),
      generation(jobGeneration), requestTicket(ticket)
{
}

void LoadInstrumentJob::run()
{
    auto& target = loader->getTarget();
    const auto& lifeline = loader->getLifeline();

    // The cursor belongs to the message thread.
    lifeline.post([&target] { target.setWaitCursorVisible(true); });
    // Once closing, the engine is not touched and the load counts as failed.
    const bool succeeded = ! loader->isClosing() && target.loadEngine(path, requestTicket);
    lifeline.post([&target] { target.setWaitCursorVisible(false); });

    loader->setLoadSucceeded(succeeded);
    if (succeeded)
    {
        loader->getLibrary().setCurrent(path, index);
        if (! loader->isClosing())
            target.applyStateBlock(state, requestTicket);
    }
    loader->loadJobEnded(generation, succeeded);

    if (! loader->isClosing() && target.hasOpenEditor())
        lifeline.callAndWait([&target] { target.loadFinishedOnMessageThread(); });
}
