/*
 * Orders files by natural comparison of their upper-cased full paths.
 */
#include "library/InstrumentFileOrder.h"

int InstrumentFileOrder::compareElements(const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().toUpperCase().compareNatural(b.getFullPathName().toUpperCase());
}
