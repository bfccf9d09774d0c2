// Template members of EngineControl (included by EngineControl.h).

template <typename Use>
bool EngineControl::read(Use&& use)
{
    if (!lockUnlessLoading(true))
        return false;
    settleLocked();
    use(exchange.acquire(), static_cast<const MInstrument&>(engine));
    unlockOwner();
    return true;
}

template <typename Use>
bool EngineControl::tryRead(Use&& use)
{
    if (!lockUnlessLoading(false))
        return false;
    settleLocked();
    use(exchange.acquire(), static_cast<const MInstrument&>(engine));
    unlockOwner();
    return true;
}

template <typename Use>
bool EngineControl::readCurrent(Use&& use)
{
    const uint64_t ticket = getHandOversPosted();
    const uint64_t valueWrites = getHostValueWrites();
    for (int attempt = 0;; ++attempt)
    {
        if (!lockUnlessLoading(true))
            return false;
        settleLocked();
        const EngineSnapshot& snapshot = exchange.acquire();
        if ((snapshot.handOversApplied >= ticket && snapshot.hostValueWritesTaken >= valueWrites)
            || !waitForBlock(attempt))
        {
            use(snapshot, static_cast<const MInstrument&>(engine));
            unlockOwner();
            return true;
        }
        unlockOwner();
        pauseForBlock();
    }
}
