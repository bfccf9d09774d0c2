/*
 * Applies a saved state block to the load target, but only while the loader is not closing and the
 * library's current instrument path still equals, exactly, the path the state came with.
 */
#include "loading/ApplyStateJob.h"
#include "library/InstrumentLibrary.h"
#include "loading/InstrumentLoader.h"
#include "loading/LoadTarget.h"

ApplyStateJob::ApplyStateJob(InstrumentLoader& owner, juce::String statePath, juce::MemoryBlock stateBytes,
                             uint64_t ticket)
    : loader(&owner), path(std::move(statePath)), state(std::move(stateBytes)), requestTicket(ticket)
{
}

void ApplyStateJob::run()
{
    // Checked first, so a closing loader's library and target are not touched by this job.
    if (loader->isClosing())
        return;
    // No instrument loaded is no instrument to apply a state to.
    if (path.isEmpty() || loader->getLibrary().getCurrentPath() != path)
        return;
    loader->getTarget().applyStateBlock(state, requestTicket);
}
