#pragma once
#include <cstdint>

// One timed MIDI event of the engine's queue (memory only, never stored).
struct QueuedMidiEvent
{
    uint8_t status;  // status nibble | channel
    uint8_t data1;
    uint8_t data2;
    int32_t time;    // frame within the current render block; -1 when queued means now
};
