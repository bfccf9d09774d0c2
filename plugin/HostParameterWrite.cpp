#include "HostParameterWrite.h"
#include "CZOL.h"

namespace
{
template <typename Field>
void storeField(CZOL* processor, Field* target, Field value)
{
    if (processor == nullptr)
        return;
    bool refreshed = false;
    if (target != nullptr && processor->lockEngineForHostWrite())
    {
        *target = value;
        // Tells the delegate, which refreshes an open editor.
        processor->engine.updateSettings();
        processor->unlockEngine();
        refreshed = true;
    }
    // Skipped while a load holds the engine: the parameter keeps its value
    // and the editor still refreshes.
    if (!refreshed)
        if (auto* delegate = processor->engine.getDelegate())
            delegate->settingsChanged();
}
} // namespace

void HostParameterWrite::store(CZOL* processor, float* target, float value)
{
    storeField(processor, target, value);
}

void HostParameterWrite::store(CZOL* processor, int32_t* target, int32_t value)
{
    storeField(processor, target, value);
}
