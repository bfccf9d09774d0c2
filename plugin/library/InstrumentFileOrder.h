#pragma once
#include <juce_core/juce_core.h>

// The order of the instrument list: natural comparison (runs of digits by
// value, letters without regard to case) of the full path names converted to
// upper case, so "Piano 2" comes before "Piano 10" and folder names count.
class InstrumentFileOrder
{
public:
    static int compareElements(const juce::File& a, const juce::File& b);
};
