#include "HostParameterWrite.h"
#include "CZOL.h"
#include <cstring>

HostParameterWrite::HostParameterWrite(CZOL* processor) : owner(processor)
{
    if (owner != nullptr)
        owner->registerHostWrite(this);
}

HostParameterWrite::~HostParameterWrite() = default;

uint32_t HostParameterWrite::bitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float HostParameterWrite::floatOf(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool HostParameterWrite::applyKept()
{
    const uint64_t word = kept.exchange(0, std::memory_order_acq_rel);
    if ((word & keptFlag) == 0)
        return false;
    writeEngine(static_cast<uint32_t>(word));
    return true;
}

void HostParameterWrite::deliver(uint32_t bits)
{
    if (owner == nullptr)
        return;
    if (owner->isAudioThread())
    {
        // Never waits here: kept, then applied at once when the guard is free,
        // else at the start of the next block.
        kept.store(keptFlag | bits, std::memory_order_release);
        owner->hostWriteKept();
        if (!owner->applyKeptHostWritesIfFree())
            if (auto* delegate = owner->engine.getDelegate())
                delegate->settingsChanged();
        return;
    }
    if (owner->lockEngineForHostWrite())
    {
        writeEngine(bits);
        owner->unlockEngine();
        return;
    }
    // Skipped while a load rebuilds the engine: the parameter keeps its value
    // and the editor still refreshes.
    if (auto* delegate = owner->engine.getDelegate())
        delegate->settingsChanged();
}
