#pragma once
#include <cstdint>

// What the machine offers in memory.
class MachineMemory
{
public:
    // The machine's physical memory in bytes, or 0 when it cannot be told.
    static int64_t physicalBytes();
};
