/*
 * Parses a group-selector number into a bit set and stores it on a control as a reference-counted
 * var, so later reads only look it up.
 */
#include "GroupSelector.h"

const juce::Identifier GroupSelector::propertyName("groupSelectorBits");

namespace
{
struct Holder : public juce::ReferenceCountedObject
{
    explicit Holder(const GroupSelector& s) : selector(s) {}
    GroupSelector selector;
};
} // namespace

GroupSelector GroupSelector::parse(const juce::String& text)
{
    GroupSelector result;
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '-')
        ++p;
    // Zeros are skipped before counting, so "0" counts no digits and gives an empty selector.
    while (*p == '0')
        ++p;
    auto end = p;
    int digits = 0;
    // Counting stops one past maxDigits, enough to reject a longer number without scanning it all.
    while (*end >= '0' && *end <= '9' && digits <= maxDigits)
    {
        ++end;
        ++digits;
    }
    if (digits == 0 || digits > maxDigits)
        return result;
    // Example: "-12" parses as 12, bits 2 and 3, so lowestSelectedBelow(3) is 2.
    result.bits.parseString(juce::String(p, end), 10);
    result.bits.setNegative(false);
    return result;
}

int GroupSelector::lowestSelectedBelow(int groupCount) const
{
    const int lowest = bits.findNextSetBit(0);
    return (lowest >= 0 && lowest < groupCount) ? lowest : -1;
}

void GroupSelector::attach(juce::Component& control, const GroupSelector& selector)
{
    control.getProperties().set(propertyName, juce::var(new Holder(selector)));
}

const GroupSelector* GroupSelector::of(const juce::Component& control)
{
    // A property holding anything else fails the cast and gives null.
    if (auto* holder = dynamic_cast<Holder*>(control.getProperties()[propertyName].getObject()))
        return &holder->selector;
    return nullptr;
}
