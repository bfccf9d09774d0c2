#pragma once
#include <cstdint>

class CZOL;

// The write path shared by the host parameters: stores a host's new value
// into its field of the engine's settings under the engine guard, has the
// engine re-apply its settings (which tells the delegate, refreshing an open
// editor) and releases the guard. While a load holds the engine the field is
// left as it is and only the delegate hears of the change.
class HostParameterWrite
{
public:
    static void store(CZOL* processor, float* target, float value);
    static void store(CZOL* processor, int32_t* target, int32_t value);
};
