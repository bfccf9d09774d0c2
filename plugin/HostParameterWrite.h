#pragma once
#include <atomic>
#include <cstdint>

class CZOL;

// The write path shared by the host parameters. A new value goes into the
// engine under the engine guard and the engine re-applies what depends on it
// (which tells the delegate, refreshing an open editor).
//
// On the audio thread the guard is only tried: when another thread holds it
// (a state save, a state apply, a writer on the message thread, a load) the
// value is kept here and the processor applies it at the start of the next
// block, so no change delivered there is lost; the last value kept wins. On
// other threads the write waits for the guard's short holders, and is skipped
// while a load runs (the engine then holds the file's settings).
//
// Whoever takes the guard to write applies the kept values first, so an older
// value kept on the audio thread never overwrites a newer one.
class HostParameterWrite
{
public:
    // Registers with the processor (during its construction, before any block).
    explicit HostParameterWrite(CZOL* processor);
    virtual ~HostParameterWrite();
    HostParameterWrite(const HostParameterWrite&) = delete;
    HostParameterWrite& operator=(const HostParameterWrite&) = delete;

    // Writes a kept value into the engine; the caller holds the engine guard
    // and no load runs. False when none was kept.
    bool applyKept();

protected:
    // Every value change: a float's or an int32's bits.
    void deliver(uint32_t bits);
    // Writes the value into the engine and re-applies; the guard is held.
    virtual void writeEngine(uint32_t bits) = 0;

    static uint32_t bitsOf(float value);
    static float floatOf(uint32_t bits);

    CZOL* const owner;

private:
    static constexpr uint64_t keptFlag = uint64_t(1) << 32;
    std::atomic<uint64_t> kept { 0 };
};
