#pragma once
#include <cstddef>
#include <cstdint>

class CZOL;
struct InstrumentSettings;

// The write path shared by the host parameters: a new value is handed over to
// the engine (EngineControl), which applies it, and re-applies what depends on
// it, at the start of its next block, in the order the values came; the
// engine then tells its delegate, which refreshes an open editor.
//
// Handing over never waits and never allocates, whichever thread the host
// delivers the value on: a value delivered inside the host's process call is
// applied in the block about to be rendered; one delivered while no block
// comes takes effect at once; one delivered while a load runs is applied
// after it (the engine then holds the loaded instrument's settings, and the
// parameter's value goes on top).
class HostParameterWrite
{
public:
    explicit HostParameterWrite(CZOL* processor);
    virtual ~HostParameterWrite();
    HostParameterWrite(const HostParameterWrite&) = delete;
    HostParameterWrite& operator=(const HostParameterWrite&) = delete;

protected:
    // Every value change: a float's or an int32's bits.
    void deliver(uint32_t bits);
    // Hands the value over to the engine.
    virtual void writeEngine(uint32_t bits) = 0;

    // The offset of an InstrumentSettings field of the owner's engine.
    uint32_t settingsOffsetOf(const void* field) const;

    static uint32_t bitsOf(float value);
    static float floatOf(uint32_t bits);

    CZOL* const owner;
};
