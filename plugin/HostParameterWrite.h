#pragma once
#include "control/EngineCommand.h"
#include <cstddef>
#include <cstdint>

class CZOL;
struct InstrumentSettings;

// The write path shared by the host parameters: each parameter owns a slot of
// the engine's host values (EngineControl::addHostValue) and every new value
// goes into it; the engine applies the newest value, and re-applies what
// depends on it, at the start of its next block, and then tells its
// delegate, which refreshes an open editor.
//
// Writing never waits and never allocates, whichever thread the host delivers
// the value on, however often it writes and however long a load keeps the
// blocks away: a value is last-value-wins, so its slot never fills. A value
// delivered inside the host's process call is applied in the block about to
// be rendered; one delivered while no block comes takes effect at once; one
// delivered while a load runs is applied after it (the engine then holds the
// loaded instrument's settings, and the parameter's value goes on top), and
// so is one written after the host asked for a saved state or a program.
class HostParameterWrite
{
public:
    explicit HostParameterWrite(CZOL* processor);
    virtual ~HostParameterWrite();
    HostParameterWrite(const HostParameterWrite&) = delete;
    HostParameterWrite& operator=(const HostParameterWrite&) = delete;

protected:
    // The engine write a value makes (its bits filled in per value); called
    // once by the parameter's constructor.
    void setTarget(const EngineCommand& target);
    // Every value change: a float's or an int32's bits.
    void deliver(uint32_t bits);

    // The offset of an InstrumentSettings field of the owner's engine.
    uint32_t settingsOffsetOf(const void* field) const;
    // A settings field's write, the settings re-applied after it.
    static EngineCommand settingsWrite(uint32_t offset);

    static uint32_t bitsOf(float value);
    static float floatOf(uint32_t bits);

    CZOL* const owner;

private:
    int32_t slot = -1;
};
