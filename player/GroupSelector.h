#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// A control's group selector (skin attribute "9"): a decimal number whose bit
// i selects group i. It is parsed once, when the player builds the control,
// and kept on the control beside its text (property "9"), so knob moves and
// refreshes never parse it again. Numbers longer than maxDigits significant
// digits (the framework's decimal parser is quadratic) select no group, which
// means the current group, like a number without a bit inside the group count.
class GroupSelector
{
public:
    static constexpr int maxDigits = 1000;

    GroupSelector() = default;
    // Leading blanks skipped, an optional "-" (the bits are the magnitude's),
    // then the digits up to the first other character.
    static GroupSelector parse(const juce::String& text);

    bool isGroupSelected(int groupIndex) const { return groupIndex >= 0 && bits[groupIndex]; }
    // The lowest selected group below groupCount, or -1 (then the current group applies).
    int lowestSelectedBelow(int groupCount) const;

    // Kept on the control under propertyName; attach replaces an earlier one.
    static void attach(juce::Component& control, const GroupSelector& selector);
    // The selector attached to the control, or null when it has none.
    static const GroupSelector* of(const juce::Component& control);
    static const juce::Identifier propertyName;

private:
    juce::BigInteger bits;
};
